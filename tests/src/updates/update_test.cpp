// The update check and install against a release host on loopback over TLS: the manifest, the kept
// release, the busy mark, the safe-address rule, and the minisign check of the package.
#include <sodium.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "../test_app.hpp"
#include "shell/plugins.hpp"
#include "src/updates/minisign.hpp"
#include "src/auth/account.hpp"
#include "src/updates/state.hpp"
#include "tls_host.hpp"

using namespace std::chrono_literals;
namespace up = app_lib::updates;
using app_test::HostAnswer;
using tl::json::Value;

namespace {

std::string b64(std::string_view bytes) {
  // The encoded length counts the closing NUL that sodium writes, which the resize below takes off
  // again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair made for the test, and signatures in both of its forms.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The key id as stored, lowest byte first; the comment line of the public key prints it the
  // other way round, as 0807060504030201.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  Signer() {
    // sodium_init gives 1 when the library is already set up, which happens as soon as a second
    // Signer is made, so only a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The inner record is "Ed", the 8-byte id and the 32-byte key, 42 bytes in all. It is base64 on
  // its own line under the comment, and the whole text is then base64 encoded once more, the form
  // the settings carry.
  std::string pubkey() const {
    std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key 0807060504030201\n" + b64(raw) + "\n");
  }
  // Makes two signatures. The first covers the package, either its bytes (marked "Ed") or its
  // 64-byte BLAKE2b hash (marked "ED"). The second covers the first signature followed by the
  // trusted comment, so neither can be exchanged without the other. The four lines are wrapped in
  // base64 like the public key.
  std::string sign(std::string_view data, const std::string& comment, bool prehashed = true) const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string sigs(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string global_in = sigs + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_in.data()), global_in.size(), sk);
    std::string line = (prehashed ? "ED" : "Ed") + id + sigs;
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + comment +
               "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

const std::string kPackage(5000, 'p');

// An app wired to its own release host and key pair. The TestApp base is built first, so its
// folder exists when the host writes the certificate there; the signer must exist before
// settings() reads its public key in the constructor body.
struct Updates : app_test::TestApp {
  app_test::TlsHost host;
  Signer signer;

  explicit Updates(const std::string& name) : TestApp(name), host(dir) {
    up::set_update_transport_for_tests(host.cert_file.string(), 1500ms);
    settings(host.url("/latest.json"));
  }
  // Takes back the trust file and time limit set by the constructor, so the next test does not
  // start with a certificate that belongs to this one.
  ~Updates() { up::set_update_transport_for_tests(std::nullopt, std::nullopt); }

  void settings(const std::string& endpoint) {
    app->state<tl::shell::UpdaterPlugin>()->settings = Value::object({
        {"endpoints", Value::array({endpoint})},
        {"pubkey", signer.pubkey()},
        {"requireSignedVersion", true},
    });
  }
  // Publishes a manifest in the form with one entry per platform. Nothing is kept by the app until
  // check() has read it.
  void release(const std::string& version, const std::string& url, const std::string& signature) {
    auto manifest = Value::object({{"version", version},
                                   {"platforms", Value::object({{"linux-x86_64", Value::object({{"url", url},
                                                                                                {"signature", signature}})}})}});
    host.answer("/latest.json", {200, tl::json::write(manifest)});
  }
  std::string check() { return call("check_update").text; }
  // The version is pasted into the JSON text unescaped, so it must hold no quotes or backslashes.
  std::string install(const std::string& v) { return call("install_update", "{\"version\":\"" + v + "\"}").text; }
};

constexpr const char* kNotInstalled =
    "업데이트를 설치하지 못했습니다. 서명 또는 연결 상태를 확인해주세요. 현재 작업은 보관되어 있습니다.";
constexpr const char* kCheckFirst = "먼저 업데이트를 확인해주세요.";

}  // namespace

TEST(Update, CheckKeepsTheReleaseForItsOwnVersionOnly) {
  Updates t("update-check");
  EXPECT_EQ(t.install("1.4.0"), kCheckFirst);
  t.release("1.4.0", t.host.url("/pkg"), t.signer.sign(kPackage, "timestamp:1\tfile:pkg\tversion:1.4.0"));
  EXPECT_EQ(t.check(), R"({"configured":true,"version":"1.4.0"})");
  // The install tried before the check has no release to fetch, so the first recorded request is
  // the manifest's.
  auto first = t.host.requests().at(0);
  EXPECT_TRUE(first.starts_with("GET /latest.json HTTP/1.1\r\n")) << first;
  EXPECT_NE(first.find("Accept: application/json\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("User-Agent: tessaloom-updater/0.1.3\r\n"), std::string::npos) << first;

  // Asking for another version also drops the kept release: the right version is refused on the
  // next line until a new check is made.
  EXPECT_EQ(t.install("1.4.1"), "업데이트 버전이 달라졌습니다. 다시 확인해주세요.");
  EXPECT_EQ(t.install("1.4.0"), kCheckFirst);
  EXPECT_EQ(t.check(), R"({"configured":true,"version":"1.4.0"})");
  // The version is compared as text without trimming, so a leading space makes it a different one.
  EXPECT_EQ(t.install(" 1.4.0"), "업데이트 버전이 달라졌습니다. 다시 확인해주세요.");
}

TEST(Update, ManifestOutcomes) {
  Updates t("update-manifest");
  struct Case {
    HostAnswer manifest;
    std::string reply;
  };
  auto entry = [](const std::string& url) {
    return "{\"version\":\"2.0.0\",\"platforms\":{\"linux-x86_64\":{\"url\":\"" + url + "\",\"signature\":\"x\"}}}";
  };
  const std::string unreachable = "업데이트 서버에 연결하지 못했습니다. 현재 버전은 계속 사용할 수 있습니다.";
  // The running version is 0.1.3, so the same version, an older one and a 204 all report no
  // update. A manifest without an entry for this platform counts as a failed check. The long one
  // is padded with 2 MiB of spaces, which JSON allows, so only its size can be the reason for
  // refusal; the slow one waits 2500 ms against a limit of 1500 ms.
  for (const auto& c : std::vector<Case>{
           {{200, R"({"version":"0.1.3","url":"https://h.example/p","signature":"s"})"},
            R"({"configured":true,"version":null})"},
           {{200, R"({"version":"0.1.2","url":"https://h.example/p","signature":"s"})"},
            R"({"configured":true,"version":null})"},
           {{204, ""}, R"({"configured":true,"version":null})"},
           {{200, R"({"version":"0.2.0","url":"https://h.example/p","signature":"s"})"},
            R"({"configured":true,"version":"0.2.0"})"},
           {{200, R"({"version":"0.2.0-beta.1","platforms":{"windows-x86_64":{"url":"https://h.example/p","signature":"s"}}})"},
            unreachable},
           {{500, ""}, unreachable},
           {{200, "not json"}, unreachable},
           // A manifest past a mebibyte is not read on.
           {{200, R"({"version":"0.2.0","url":"https://h.example/p","signature":"s"})" + std::string(1 << 21, ' ')},
            unreachable},
           {{200, "{}", 2500ms}, unreachable},
           {{200, entry("https://h.example/p#frag")}, "안전하지 않은 업데이트 주소입니다."},
           {{200, entry("https://me@h.example/p")}, "안전하지 않은 업데이트 주소입니다."},
           {{200, entry("http://h.example/p")}, "안전하지 않은 업데이트 주소입니다."},
       }) {
    t.host.answer("/latest.json", c.manifest);
    EXPECT_EQ(t.check(), c.reply) << c.manifest.body;
    // Without an offered version there must be nothing to install. The row after the accepted
    // 0.2.0 also shows that a failed check clears the release kept by an earlier one; otherwise
    // the answer would be the version mismatch.
    if (!c.reply.starts_with("{\"configured\":true,\"version\":\"")) {
      EXPECT_EQ(t.install("2.0.0"), kCheckFirst);
    }
  }
  // Unsafe settings send nothing.
  auto before = t.host.requests().size();
  t.settings("http://127.0.0.1:" + std::to_string(t.host.port) + "/latest.json");
  EXPECT_EQ(t.check(), R"({"configured":false,"version":null})");
  EXPECT_EQ(t.install("2.0.0"), "업데이트 배포 설정이 필요합니다.");
  EXPECT_EQ(t.host.requests().size(), before);
}

TEST(Update, OneUpdateOperationAtATime) {
  Updates t("update-busy");
  // The delay keeps the first check running for 400 ms, well within the 1500 ms limit, so the
  // calls made after 150 ms meet it halfway.
  t.host.answer("/latest.json", {204, "", 400ms});
  // The async policy is needed: a deferred call would not start before get(), and the check below
  // would then be the first one.
  auto first = std::async(std::launch::async, [&] { return t.check(); });
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(t.check(), "업데이트를 처리하고 있습니다.");
  EXPECT_EQ(t.install("1.0.0"), "업데이트를 처리하고 있습니다.");
  EXPECT_EQ(first.get(), R"({"configured":true,"version":null})");
  // The mark is cleared when the first check ends, so a later check goes through again.
  EXPECT_EQ(t.check(), R"({"configured":true,"version":null})");
}

TEST(Update, PackagesAreVerifiedBeforeAnythingElse) {
  Updates t("update-verify");
  Signer other;
  const std::string good = "timestamp:1\tfile:pkg\tversion:1.4.0";
  struct Case {
    std::string name;
    HostAnswer package;
    std::string signature;
    bool accepted;
    // Left at the normal limit except in the rows about size, where it sits at 5000 bytes, exactly
    // the package, or at 4999, one byte too few.
    std::uint64_t cap = up::kMaxPackageBytes;
  };
  // Acceptance needs the right key, the exact bytes, a whole download and a signed version equal
  // to the offered one. A valid signature is not enough: without a version in the trusted comment,
  // or with 1.3.9 there, the package is refused, so an old signed package can't be passed off as
  // 1.4.0. "v1.4.0" counts as the same version.
  for (const auto& c : std::vector<Case>{
           {"signed", {200, kPackage}, t.signer.sign(kPackage, good), true},
           {"signed unhashed", {200, kPackage}, t.signer.sign(kPackage, good, false), true},
           {"leading v", {200, kPackage}, t.signer.sign(kPackage, "timestamp:1\tversion:v1.4.0"), true},
           {"other key", {200, kPackage}, other.sign(kPackage, good), false},
           {"other bytes", {200, kPackage + "x"}, t.signer.sign(kPackage, good), false},
           {"no version", {200, kPackage}, t.signer.sign(kPackage, "timestamp:1\tfile:pkg"), false},
           {"older version", {200, kPackage}, t.signer.sign(kPackage, "timestamp:1\tversion:1.3.9"), false},
           {"not base64", {200, kPackage}, "%%%", false},
           {"cut short", {200, kPackage, 0ms, true}, t.signer.sign(kPackage, good), false},
           {"missing", {404, ""}, t.signer.sign(kPackage, good), false},
           {"too slow", {200, kPackage, 2500ms}, t.signer.sign(kPackage, good), false},
           // The memory a download may take is bounded, whether the host announces its size or not.
           {"unannounced size", {200, kPackage, 0ms, false, true}, t.signer.sign(kPackage, good), true},
           {"at the size cap", {200, kPackage}, t.signer.sign(kPackage, good), true, kPackage.size()},
           {"announced past the cap", {200, kPackage}, t.signer.sign(kPackage, good), false, kPackage.size() - 1},
           {"sent past the cap",
            {200, kPackage, 0ms, false, true},
            t.signer.sign(kPackage, good),
            false,
            kPackage.size() - 1},
       }) {
    t.host.answer("/pkg", c.package);
    // The record is filled by hand, so each row goes straight to the download and no manifest or
    // kept release takes part.
    up::AvailableUpdate u;
    u.version = "1.4.0";
    u.download_url = t.host.url("/pkg");
    u.signature = c.signature;
    u.running_version = "0.1.3";
    u.timeout = 1500ms;
    u.max_package_bytes = c.cap;
    auto bytes = up::download_and_verify(u, t.signer.pubkey());
    EXPECT_EQ(bytes.has_value(), c.accepted) << c.name << ": " << (bytes ? "" : bytes.error());
    if (bytes) {
      EXPECT_EQ(bytes->size(), kPackage.size());
    }
  }
  auto sig = t.signer.sign(kPackage, good);
  t.host.answer("/pkg", {200, kPackage});
  auto requests_before = t.host.requests().size();
  // Through the command: a verified package that is not a program of this system is never
  // written out, the work is kept.
  t.release("1.4.0", t.host.url("/pkg"), sig);
  EXPECT_EQ(t.check(), R"({"configured":true,"version":"1.4.0"})");
  EXPECT_EQ(t.install("1.4.0"), kNotInstalled);
  auto seen = t.host.requests();
  // One request for the manifest from the check and one for the package from the install.
  ASSERT_EQ(seen.size(), requests_before + 2);
  EXPECT_NE(seen.back().find("Accept: application/octet-stream\r\n"), std::string::npos) << seen.back();
  // A failed install uses the release up just as a version mismatch does, so trying again takes a
  // new check.
  EXPECT_EQ(t.install("1.4.0"), kCheckFirst);
}

// The install step: a signed program replaces the installed one in one step and the program starts
// again with its arguments; where its folder cannot be written nothing changes.
TEST(Update, InstallReplacesTheProgramAndRestarts) {
  Updates t("update-install");
  namespace fs = std::filesystem;
  const fs::path bin = t.dir / "bin", program = bin / "tessaloom";
  fs::create_directories(bin);
  auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  write(program, "old program");
  // Mode 750 is set on purpose, so that the comparison after the install can tell a kept mode from
  // one given to a new file.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::vector<std::pair<std::string, std::vector<std::string>>> restarts;
  fs::path target = program;
  auto& platform = t.app->state<up::UpdateState>()->platform;
  // Reads target by reference, so assigning to target below redirects the next install without
  // setting the hook again. The hooks refer to locals of this test and must not be called after it
  // ends.
  platform.program_path = [&]() -> std::optional<std::string> { return target.string(); };
  // The space in the last argument shows that the arguments travel as a list and are not joined
  // and split again.
  platform.arguments = [] { return std::vector<std::string>{"tessaloom", "--open", "a b.tsl"}; };
  std::optional<std::string> restart_fails;
  // Records the call and returns, where a real restart would not come back. That lets the test
  // look at the files and the busy mark afterwards.
  platform.restart = [&](const std::string& p, const std::vector<std::string>& a) -> std::expected<void, std::string> {
    restarts.push_back({p, a});
    if (restart_fails) return std::unexpected(*restart_fails);
    return {};
  };

  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(3000, 'n');
  const std::string comment = "timestamp:1\tfile:tessaloom\tversion:1.4.0";
  // Each attempt needs a new offer, since an install uses up the kept release whether it works or
  // not. The package is signed as given, so a refusal below is not about the signature.
  auto offer = [&](const std::string& package) {
    t.host.answer("/pkg", {200, package});
    t.release("1.4.0", t.host.url("/pkg"), t.signer.sign(package, comment));
    EXPECT_EQ(t.check(), R"({"configured":true,"version":"1.4.0"})");
  };
  // Refused: a folder that cannot be written (it does not exist; for other users, a read-only one),
  // and a package that is no program of this system.
  target = t.dir / "missing" / "tessaloom";
  offer(elf);
  EXPECT_EQ(t.install("1.4.0"), kNotInstalled);
  EXPECT_EQ(t.install("1.4.0"), kCheckFirst);  // the release was used up
  // Root may write to a folder whatever its permission bits say, so the read-only case would not
  // be refused there and is left out.
  if (::geteuid() != 0) {
    target = program;
    fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
    offer(elf);
    EXPECT_EQ(t.install("1.4.0"), kNotInstalled);
    // Write access must be back before the later steps, which put a new file into this folder.
    fs::permissions(bin, fs::perms::owner_all);
  }
  target = program;
  // Correctly signed and of the right version, but without the ELF start, so only its content can
  // be the reason for refusal.
  offer(std::string(3000, 'n'));
  EXPECT_EQ(t.install("1.4.0"), kNotInstalled);
  // Checked once after all the refusals: none of them may have touched the program or asked for a
  // restart.
  EXPECT_EQ(read(program), "old program");
  EXPECT_TRUE(restarts.empty());
  // Installed: the new bytes under the old name and mode, no temporary file left, one restart.
  offer(elf);
  // Called directly instead of through the command; the result is the error if there is one, so
  // nullopt means installed.
  EXPECT_EQ(up::install_update(*t.app, "1.4.0"), std::nullopt);
  EXPECT_EQ(read(program), elf);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The program is the only entry in the folder; a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator{}), 1);
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].first, program.string());
  EXPECT_EQ(restarts[0].second, (std::vector<std::string>{"tessaloom", "--open", "a b.tsl"}));
  // The process lives on because the restart hook returned, so the busy mark must have been
  // cleared on success too.
  EXPECT_FALSE(t.app->state<up::UpdateState>()->busy.load());
  // A new program that can't be started is no install: the user is told, and the old one goes on.
  restart_fails = "the new program can't be started: Exec format error (os error 8)";
  offer(elf);
  EXPECT_EQ(t.install("1.4.0"), kNotInstalled);
  // The second entry shows that the install got as far as the restart, and that the failure came
  // from there.
  EXPECT_EQ(restarts.size(), 2u);
  EXPECT_FALSE(t.app->state<up::UpdateState>()->busy.load());
}

TEST(Update, TrustedCommentIsCoveredByTheGlobalSignature) {
  Signer s;
  const std::string data = "package";
  // This signature is valid as made; the steps below unpack the outer base64, change the text and
  // pack it again.
  auto sig = s.sign(data, "timestamp:1\tversion:1.4.0");
  // Swap the trusted comment for another version, keeping the rest.
  std::vector<std::uint8_t> text(sig.size());
  std::size_t n = 0;
  sodium_base642bin(text.data(), text.size(), sig.data(), sig.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
  std::string file(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  auto at = file.find("version:1.4.0");
  // Both texts are 13 characters long. The package signature stays untouched and still fits the
  // data, so only the second signature, which covers the comment, can give the change away.
  file.replace(at, 13, "version:9.9.9");
  auto forged = up::verify_minisign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                    s.pubkey(), b64(file));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "the trusted comment does not match");
  // Fields are separated by tabs and the name must stand at the start of one: "file:version:2"
  // holds the word but is a file field, so no version is found.
  EXPECT_EQ(up::signed_version("timestamp:1\tfile:a\tversion:2.0.0\tx:y"), "2.0.0");
  EXPECT_EQ(up::signed_version("timestamp:1\tfile:version:2"), std::nullopt);
}

TEST(Update, VersionOrderAndSafeAddresses) {
  struct Order {
    const char* a;
    const char* b;
    int order;
  } orders[] = {{"1.4.0", "1.3.9", 1},           {"1.4.0", "v1.4.0", 0},       {"1.10.0", "1.9.0", 1},
                {"1.4.0-beta.1", "1.4.0", -1},   {"1.4.0-beta.2", "1.4.0-beta.10", -1},
                {"1.4.0-alpha", "1.4.0-1", 1},   {"1.4.0+build.5", "1.4.0", 0}, {"1.4.0-rc.1", "1.4.0-rc.1.1", -1}};
  // The order is that of semantic versioning. Numbers compare as numbers, so 1.10.0 is above 1.9.0
  // and beta.10 above beta.2. A pre-release is below its release, a numeric part is below a word,
  // a longer pre-release is above its own beginning, and build data does not count.
  for (const auto& o : orders) EXPECT_EQ(up::compare_versions(o.a, o.b), o.order) << o.a << " " << o.b;
  // Text that is no version gives nullopt and not 0, so a caller can't take it for an equal
  // version. A missing part, a leading zero and an empty pre-release all fall under this.
  for (const char* bad : {"1.4", "01.4.0", "1.4.0-", "1.4.0-01", "x"}) EXPECT_EQ(up::compare_versions(bad, "1.0.0"), std::nullopt) << bad;

  // The address is judged after URL parsing, not by its text: the scheme may be in capitals, outer
  // spaces and inner tabs drop out, and backslashes or missing slashes are read as "//". An empty
  // user and password, as in ":@", count as none.
  for (const char* safe : {"https://h.example/x", "HTTPS://h.example/x", "https://h.example:8443/x?y=1",
                           "https://:@h.example/x", " https://h.example/x\n", "https:h.example/x",
                           "https:\\\\h.example/x", "https://h.exa\tmple/x"})
    EXPECT_TRUE(up::is_safe_update_url(safe)) << safe;
  // A user or a password alone is enough to refuse, and so is a bare "#" with an empty fragment
  // after it.
  for (const char* unsafe : {"http://h.example/x", "https://u@h.example/x", "https://u:p@h.example/x",
                             "https://h.example/x#f", "https://", "ftp://h.example/x", "not a url",
                             "https://h.example/x#", "https://:p@h.example/x", "https://u:@h.example/x"})
    EXPECT_FALSE(up::is_safe_update_url(unsafe)) << unsafe;
  // One unsafe endpoint makes the whole setting unconfigured, even beside a good one; with the
  // good one alone it is configured.
  auto v = Value::object({{"endpoints", Value::array({"https://a.example/x", "https://b.example/x#f"})},
                          {"pubkey", "k"},
                          {"requireSignedVersion", true}});
  EXPECT_FALSE(up::updater_configured(&v));
  v.set("endpoints", Value::array({"https://a.example/x"}));
  EXPECT_TRUE(up::updater_configured(&v));
  // The text "true" is not the boolean, so the requirement counts as missing.
  v.set("requireSignedVersion", "true");
  EXPECT_FALSE(up::updater_configured(&v));
  v.set("requireSignedVersion", true);
  // As text this value does not make the settings unconfigured.
  v.set("dangerousAcceptInvalidCerts", "true");
  EXPECT_TRUE(up::updater_configured(&v));
  // The bytes are U+3000, a wide space, followed by a plain one. A key made of white space counts
  // as no key, and that includes spaces outside ASCII.
  v.set("pubkey", "\xe3\x80\x80 ");
  EXPECT_FALSE(up::updater_configured(&v));
}

// Every request to the release host and the account service checks the host's certificate against the
// system's trust: a host whose certificate is not trusted gets no request.
TEST(Update, HostsMustProveTheirCertificate) {
  Updates t("update-trust");
  t.release("9.0.0", t.host.url("/pkg"), t.signer.sign(kPackage, "version:9.0.0"));
  // The host's certificate is self-signed for this run, so without its file nothing vouches for
  // it. The 1500 ms limit stays.
  up::set_update_transport_for_tests(std::nullopt, 1500ms);  // the system's trust only
  EXPECT_EQ(t.check(), "업데이트 서버에 연결하지 못했습니다. 현재 버전은 계속 사용할 수 있습니다.");
  namespace auth = app_lib::auth;
  const std::string user = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The account service is played by the same host with a good answer ready, so the error below
  // can't come from a missing path.
  t.host.answer("/auth/v1/user", {200, "{\"id\":\"" + user + "\"}"});
  auth::set_account_endpoint_for_tests(
      auth::AccountEndpoint{"https://127.0.0.1:" + std::to_string(t.host.port), "k", 1500ms, false});
  t.sign_in();
  {
    // The guard ends with this block, so the state is unlocked again before the command runs.
    auto g = t.app->state<auth::AuthState>()->lock();
    // The expiry is an hour ahead, so the failure can't be put down to an expired session.
    g->session = auth::Session{"tok", user, auth::unix_now() + 3600};
  }
  EXPECT_EQ(t.call("verify_session").text, "네트워크 연결을 확인해주세요.");
  auth::set_account_endpoint_for_tests(std::nullopt);
  // The host records a request only after a completed handshake, so the list must be empty. Each
  // entry is reported as its own failure, cut to 40 characters.
  for (const auto& request : t.host.requests()) ADD_FAILURE() << "sent: " << request.substr(0, 40);
}
