#include "src/updates/updater.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/numbers.hpp"
#include "src/updates/minisign.hpp"
#include "src/updates/state.hpp"

namespace app_lib::updates {

namespace {

#ifdef TL_TEST_HOOKS
std::mutex g_test_mutex;
std::optional<std::string> g_ca_file;
std::optional<std::chrono::milliseconds> g_limit;
#endif

// A manifest is a small JSON file; one past this is not read on and counts as unreadable, so a broken
// or hostile host cannot fill the memory with it.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct Fetched {
  long status = 0;
  std::vector<std::uint8_t> body;
  std::size_t max_bytes = SIZE_MAX;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* fetched = static_cast<Fetched*>(out);
  if (n != 0 && size > (fetched->max_bytes - fetched->body.size()) / n) return 0;  // ends the transfer
  fetched->body.insert(fetched->body.end(), data, data + size * n);
  return size * n;
}

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.size() <= name.size() || h[name.size()] != ':') continue;
    if (std::equal(name.begin(), name.end(), h.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); }))
      return true;
  }
  return false;
}

// One GET under the whole-request limit, https only (redirects too). None when no answer arrived.
std::optional<Fetched> https_get(const std::string& url, std::vector<std::string> headers,
                                 std::chrono::milliseconds limit, const std::string& user_agent,
                                 std::size_t max_bytes = SIZE_MAX) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::nullopt;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> owned(list, curl_slist_free_all);
  Fetched out;
  out.max_bytes = max_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (max_bytes != SIZE_MAX) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
#ifdef TL_TEST_HOOKS
  std::optional<std::string> ca;
  {
    std::lock_guard l(g_test_mutex);
    ca = g_ca_file;
  }
  if (ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
#endif
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

std::string user_agent(const std::string& running) { return "tessaloom-updater/" + running; }

struct Version {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;
};

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    text = text.substr(0, plus);
    for (std::size_t b = 0; b <= build.size();) {
      auto e = std::min(build.find('.', b), build.size());
      if (!identifier(build.substr(b, e - b))) return std::nullopt;
      b = e + 1;
    }
  }
  Version v;
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto part = text.substr(0, dot);
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto n = tl::num::parse_u64(part);
    if (!n) return std::nullopt;
    v.core[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  for (std::size_t b = 0; b < pre.size() + 1 && !pre.empty();) {
    auto e = std::min(pre.find('.', b), pre.size());
    auto id = pre.substr(b, e - b);
    if (!identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
    v.pre.push_back(id);
    b = e + 1;
    if (e == pre.size()) break;
  }
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

const std::string* string_member(const tl::json::Value& v, std::string_view key) {
  const auto* m = v.is_object() ? v.find(key) : nullptr;
  return m ? m->as_string() : nullptr;
}

}  // namespace

#ifdef TL_TEST_HOOKS
void set_update_transport_for_tests(std::optional<std::string> ca_file, std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard l(g_test_mutex);
  g_ca_file = std::move(ca_file);
  g_limit = limit;
}
std::chrono::milliseconds update_request_limit() {
  std::lock_guard l(g_test_mutex);
  return g_limit.value_or(kRequestLimit);
}
#endif

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i)
    if (int c = compare_identifiers(x->pre[i], y->pre[i])) return c;
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

std::vector<std::string> platform_keys() {
#if defined(__x86_64__)
  return {"linux-x86_64"};
#elif defined(__aarch64__)
  return {"linux-aarch64"};
#else
  return {"linux-unknown"};
#endif
}

std::expected<std::optional<AvailableUpdate>, std::string> release_from_manifest(
    const tl::json::Value& manifest, const std::string& running, const std::vector<std::string>& platforms) {
  const auto* version = string_member(manifest, "version");
  if (!version) return std::unexpected(std::string("the manifest has no version"));
  auto order = compare_versions(*version, running);
  if (!order) return std::unexpected(std::string("the manifest's version is not a version"));
  if (*order <= 0) return std::nullopt;
  AvailableUpdate u;
  u.version = *version;
  while (!u.version.empty() && u.version.front() == 'v') u.version.erase(0, 1);
  u.running_version = running;
  if (const auto* n = string_member(manifest, "notes")) u.notes = *n;
  if (const auto* d = string_member(manifest, "pub_date")) u.date = *d;
  const tl::json::Value* entry = nullptr;
  if (const auto* all = manifest.find("platforms"); all && all->is_object()) {
    for (const auto& key : platforms)
      if (const auto* e = all->find(key)) {
        entry = e;
        u.platform = key;
        break;
      }
  } else if (string_member(manifest, "url")) {
    entry = &manifest;
    u.platform = platforms.empty() ? std::string() : platforms.front();
  }
  if (!entry) return std::unexpected(std::string("the manifest has no entry for this platform"));
  const auto* url = string_member(*entry, "url");
  const auto* sig = string_member(*entry, "signature");
  if (!url || !sig) return std::unexpected(std::string("the platform entry has no url or signature"));
  u.download_url = *url;
  u.signature = *sig;
  return u;
}

std::expected<Updater, std::string> build_updater(const tl::json::Value& settings, std::string running_version,
                                                  std::chrono::milliseconds timeout) {
  Updater u;
  u.running_version = std::move(running_version);
  u.timeout = timeout;
  const auto* key = string_member(settings, "pubkey");
  const auto* eps = settings.is_object() ? settings.find("endpoints") : nullptr;
  if (!key || !eps || !eps->as_array()) return std::unexpected(std::string("the updater settings are incomplete"));
  u.pubkey = *key;
  for (const auto& e : *eps->as_array()) {
    if (!e.as_string()) return std::unexpected(std::string("an endpoint is not a text"));
    u.endpoints.push_back(*e.as_string());
  }
  if (!parse_version(u.running_version)) return std::unexpected(std::string("the running version is not a version"));
  return u;
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  std::string why = "no endpoint";
  for (const auto& endpoint : endpoints) {
    auto headers = this->headers;
    headers.emplace_back("Accept: application/json");
    auto got = https_get(endpoint, headers, timeout, user_agent(running_version), kMaxManifestBytes);
    if (!got) {
      why = "no answer from " + endpoint;
      continue;
    }
    if (got->status == 204) return std::nullopt;
    if (got->status < 200 || got->status > 299) {
      why = "status " + tl::num::integer(static_cast<std::int64_t>(got->status));
      continue;
    }
    auto manifest = tl::json::parse(std::string_view(reinterpret_cast<const char*>(got->body.data()), got->body.size()));
    if (!manifest) return std::unexpected(std::string("the manifest is not JSON"));
    auto release = release_from_manifest(*manifest, running_version, platform_keys());
    if (release && *release) {
      (*release)->headers = this->headers;
      (*release)->timeout = timeout;
    }
    return release;
  }
  return std::unexpected(why);
}

std::expected<std::vector<std::uint8_t>, std::string> download_and_verify(const AvailableUpdate& update,
                                                                          const std::string& pubkey) {
  auto headers = update.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept: application/octet-stream");
  auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(update.max_package_bytes, SIZE_MAX - 1));
  auto got = https_get(update.download_url, headers, update.timeout, user_agent(update.running_version), cap);
  if (!got) return std::unexpected(std::string("the download did not arrive"));
  if (got->status < 200 || got->status > 299) return std::unexpected(std::string("the download was refused"));
  auto verified = verify_minisign(got->body, pubkey, update.signature);
  if (!verified) return std::unexpected(verified.error());
  auto signed_for = signed_version(verified->trusted_comment);
  if (!signed_for) return std::unexpected(std::string("the signature names no version"));
  auto same = compare_versions(*signed_for, update.version);
  if (!same || *same != 0) return std::unexpected(std::string("the package was signed for another version"));
  return std::move(got->body);
}

}  // namespace app_lib::updates
