# Third-party libraries, found once for every module. Each module links the imported targets it needs.
# Every library the programs need is required here, and a missing one stops the configure with the
# Debian package that brings it (all of them are in scripts/packages.txt, which scripts/setup installs).
set(TL_SETUP_HINT "scripts/setup installs every package of scripts/packages.txt")
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config was not found: install the Debian package pkg-config (${TL_SETUP_HINT})")
endif()
find_package(Threads REQUIRED)

# find_package(NAME ARGS...) that names the Debian package when NAME is missing.
macro(tl_require_package name debian)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} was not found: install the Debian package ${debian} (${TL_SETUP_HINT})")
  endif()
endmacro()

# pkg_check_modules(PREFIX IMPORTED_TARGET MODULES...) that names the Debian package when one is missing.
macro(tl_require_modules prefix debian)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    set(_tl_modules ${ARGN})
    list(JOIN _tl_modules ", " _tl_modules)
    message(FATAL_ERROR "pkg-config found no ${_tl_modules}: install the Debian package ${debian} (${TL_SETUP_HINT})")
  endif()
endmacro()

# A library linked by name (no pkg-config file, or an incomplete one): its header and its library file.
function(tl_require_library lib header debian)
  string(MAKE_C_IDENTIFIER "${lib}" id)
  find_path(TL_HEADER_${id} NAMES ${header})
  find_library(TL_LIBRARY_${id} NAMES ${lib})
  if(NOT TL_HEADER_${id} OR NOT TL_LIBRARY_${id})
    message(FATAL_ERROR "${header} or lib${lib} was not found: install the Debian package ${debian} (${TL_SETUP_HINT})")
  endif()
endfunction()

# A header-only library: its header.
function(tl_require_header header debian)
  string(MAKE_C_IDENTIFIER "${header}" id)
  find_path(TL_HEADER_${id} NAMES ${header})
  if(NOT TL_HEADER_${id})
    message(FATAL_ERROR "${header} was not found: install the Debian package ${debian} (${TL_SETUP_HINT})")
  endif()
endfunction()

tl_require_package(nlohmann_json nlohmann-json3-dev 3.10)
tl_require_package(fmt libfmt-dev)
tl_require_package(spdlog libspdlog-dev)
tl_require_package(TBB libtbb-dev)
tl_require_package(Eigen3 libeigen3-dev NO_MODULE)
tl_require_package(CLI11 libcli11-dev)
tl_require_package(OpenSSL libssl-dev COMPONENTS Crypto)
# Only the tests and the benchmarks need these: a build of the programs alone does without them.
if(TL_BUILD_TESTS)
  tl_require_package(GTest "libgtest-dev and libgmock-dev (scripts/setup --dev)")
  pkg_check_modules(EXPAT IMPORTED_TARGET expat)
endif()
if(TL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

tl_require_modules(LCMS2 liblcms2-dev lcms2)
tl_require_modules(CAIRO libcairo2-dev cairo)
tl_require_modules(HARFBUZZ libharfbuzz-dev harfbuzz)
# The subsetter is linked by tests only; the PDF export opens it on first use.
tl_require_modules(HARFBUZZ_SUBSET libharfbuzz-dev harfbuzz-subset)
tl_require_modules(FREETYPE libfreetype-dev freetype2)
tl_require_modules(FONTCONFIG libfontconfig-dev fontconfig)
tl_require_modules(ICU libicu-dev icu-uc icu-i18n)
tl_require_modules(SODIUM libsodium-dev libsodium)
tl_require_modules(ZSTD libzstd-dev libzstd)
tl_require_modules(BROTLI libbrotli-dev libbrotlienc libbrotlidec)
tl_require_modules(RSVG librsvg2-dev librsvg-2.0)
tl_require_modules(CURL libcurl4-openssl-dev libcurl)
tl_require_modules(PNG libpng-dev libpng)
tl_require_modules(JPEG libjpeg62-turbo-dev libjpeg)
tl_require_modules(TIFF libtiff-dev libtiff-4)
tl_require_modules(WEBP libwebp-dev libwebp)
tl_require_modules(ZLIB zlib1g-dev zlib)
tl_require_modules(DEFLATE libdeflate-dev libdeflate)
tl_require_modules(SECRET libsecret-1-dev libsecret-1)
tl_require_modules(SQLITE3 libsqlite3-dev sqlite3)
# xxHash is used header-only (XXH_INLINE_ALL), so only its header is looked for.
tl_require_header(xxhash.h libxxhash-dev)
tl_require_header(utf8.h libutfcpp-dev)
tl_require_header(CGAL/Constrained_Delaunay_triangulation_2.h libcgal-dev)
tl_require_library(mupdf mupdf/fitz.h libmupdf-dev)
tl_require_library(mupdf-third mupdf/fitz.h libmupdf-dev)
tl_require_library(mujs mujs.h libmujs-dev)
tl_require_library(gumbo gumbo.h libgumbo-dev)
tl_require_library(openjp2 openjpeg-2.5/openjpeg.h libopenjp2-7-dev)
tl_require_library(jbig2dec jbig2.h libjbig2dec0-dev)
tl_require_library(box2d box2d/box2d.h libbox2d-dev)
tl_require_library(gif gif_lib.h libgif-dev)
tl_require_library(gmp gmp.h libgmp-dev)
tl_require_library(mpfr mpfr.h libmpfr-dev)
# Boost.Beast/Asio (header-only) for the loopback server.
tl_require_package(Boost libboost-dev 1.74 CONFIG)
add_library(tl_beast INTERFACE)
target_link_libraries(tl_beast INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(tl_beast INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
add_library(tl::beast ALIAS tl_beast)

# MuPDF ships static libraries only, with an incomplete .pc file.
add_library(tl_mupdf INTERFACE)
target_link_libraries(tl_mupdf INTERFACE mupdf mupdf-third mujs gumbo openjp2 jbig2dec jpeg freetype harfbuzz z m)
add_library(tl::mupdf ALIAS tl_mupdf)

add_library(tl_box2d INTERFACE)
target_link_libraries(tl_box2d INTERFACE box2d)
add_library(tl::box2d ALIAS tl_box2d)

add_library(tl_gif INTERFACE)
target_link_libraries(tl_gif INTERFACE gif)
add_library(tl::gif ALIAS tl_gif)

# CGAL is header-only; keep it to the one source file that includes it.
add_library(tl_cgal INTERFACE)
target_link_libraries(tl_cgal INTERFACE gmp mpfr)
add_library(tl::cgal ALIAS tl_cgal)

# tl_opened_on_use(TARGET DEFINE LIBRARY_FILE): TARGET opens LIBRARY_FILE with dlopen on first use
# instead of linking it (binding a large library's symbols at start-up costs every process that
# never needs it); DEFINE carries the library's SONAME, the name the loader would have used.
function(tl_opened_on_use target define file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT rc EQUAL 0 OR NOT found)
    message(FATAL_ERROR "no SONAME in ${file} (objdump -p)")
  endif()
  target_compile_definitions(${target} PRIVATE ${define}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
