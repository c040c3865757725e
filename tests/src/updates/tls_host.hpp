/*
 * Answers HTTPS requests on a loopback port from a table that a test fills in. The constructor
 * makes the certificate and TLS context, opens the listener and only then starts the thread, which
 * handles one connection at a time. The table and the list of received requests are shared with
 * that thread and guarded by one mutex. The destructor raises a flag and joins the thread before
 * it releases the socket and context that the thread uses.
 */
#pragma once
// A release host for the tests: HTTPS on loopback with a certificate made for the run (its file is what
// the client is told to trust), answering each path from a table.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_listener.hpp"

namespace app_test {

struct HostAnswer {
  int status = 200;
  std::string body;
  // Waited after the request is recorded and before the first byte of the answer, so a client's
  // time limit can run out.
  std::chrono::milliseconds delay{0};
  bool cut_short = false;  // announce the whole body, send half of it, close
  bool unannounced = false;  // no Content-Length: the body ends when the connection closes
};

class TlsHost {
 public:
  // Once the thread runs, this map and the list below are touched under the mutex; go through
  // answer() and requests() instead of using them directly.
  std::map<std::string, HostAnswer> paths;
  std::vector<std::string> seen;
  std::mutex mutex;
  int port = 0;
  std::filesystem::path cert_file;

  explicit TlsHost(const std::filesystem::path& dir) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test
    make_certificate(dir);
    fd_ = listen_on_loopback(port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHost() {
    // The loop sees the flag after its 50 ms poll at the latest when idle; an exchange in progress
    // is finished first, with its delay.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
  void answer(const std::string& path, HostAnswer a) {
    std::lock_guard l(mutex);
    paths[path] = std::move(a);
  }
  std::vector<std::string> requests() {
    std::lock_guard l(mutex);
    return seen;
  }

 private:
  void make_certificate(const std::filesystem::path& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same, so the certificate is self-signed and its own file can
    // serve as the trust root.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    cert_file = dir / "host-cert.pem";
    FILE* f = std::fopen(cert_file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to the certificate and key, so both can be released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that refuses the certificate fails here, so its connection adds nothing to the
      // recorded requests.
      if (SSL_accept(ssl) == 1) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, n);
        }
        auto line = req.substr(0, req.find("\r\n"));
        // "GET /pkg HTTP/1.1" gives "/pkg". A line without a space is kept whole, because npos + 1
        // wraps to 0.
        auto path = line.substr(line.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        HostAnswer a{404, ""};
        {
          std::lock_guard l(mutex);
          seen.push_back(req);
          // The answer is copied so that the delay runs with the mutex free and other threads can
          // still change the table.
          if (auto it = paths.find(path); it != paths.end()) a = it->second;
        }
        std::this_thread::sleep_for(a.delay);
        std::string body = a.cut_short ? a.body.substr(0, a.body.size() / 2) : a.body;
        // The length is that of the whole body even when half is sent: 5000 bytes announced, 2500
        // delivered.
        std::string length = a.unannounced ? "" : "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
        std::string out =
            "HTTP/1.1 " + std::to_string(a.status) + " X\r\n" + length + "Connection: close\r\n\r\n" + body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace app_test
