# Third-party libraries, found once for every module. Each module links the imported targets it needs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(TBB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Eigen3 QUIET NO_MODULE)
find_package(CLI11 QUIET)

pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo)
pkg_check_modules(HARFBUZZ IMPORTED_TARGET harfbuzz harfbuzz-subset)
pkg_check_modules(FREETYPE IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG IMPORTED_TARGET fontconfig)
pkg_check_modules(ICU IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(RSVG IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(CURL IMPORTED_TARGET libcurl)
pkg_check_modules(PNG IMPORTED_TARGET libpng)
pkg_check_modules(JPEG IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF IMPORTED_TARGET libtiff-4)
pkg_check_modules(WEBP IMPORTED_TARGET libwebp)
pkg_check_modules(ZLIB IMPORTED_TARGET zlib)
pkg_check_modules(EXPAT IMPORTED_TARGET expat)
# cpp-httplib as Debian builds it: a shared library, with its feature switches in the cflags.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)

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
