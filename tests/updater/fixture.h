#pragma once
// The updater's test bench: a temporary local folder, a throwaway signing key trusted for the
// test, a fake installer program that records how it was started, an event recorder, and a
// local HTTPS update server with a certificate made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "updater/signature.h"
#include "updater/updater.h"

namespace orvanta::updater::testing {

namespace fs = std::filesystem;

// A status as its error text, or nothing when it succeeded.
inline std::optional<std::string> text_of(const Status& s) {
  if (s.ok()) return std::nullopt;
  return s.error;
}

inline fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvanta-upd-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(p.c_str(), mode);
}

// A throwaway Ed25519 key pair.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    std::size_t len = pub_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pub_.data(), &len);
  }
  const PublicKey& public_key() const { return pub_; }

  // The payload with a signature block for `version`; `id` overrides the key's identifier.
  std::string sign(const std::string& payload, const std::string& version) const {
    unsigned char digest[32];
    unsigned int dlen = 0;
    EVP_Digest(payload.data(), payload.size(), digest, &dlen, EVP_sha256(), nullptr);
    std::array<unsigned char, 32> d{};
    std::memcpy(d.data(), digest, 32);
    std::string message = signed_message(d, version);
    unsigned char sig[64];
    std::size_t siglen = sizeof sig;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &siglen, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    auto id = key_id(pub_);
    std::string block(reinterpret_cast<const char*>(id.data()), id.size());
    block.push_back(static_cast<char>(version.size() & 0xff));
    block.push_back(static_cast<char>(version.size() >> 8));
    block += version;
    block.append(reinterpret_cast<const char*>(sig), 64);
    std::uint32_t n = static_cast<std::uint32_t>(block.size());
    std::string out = payload + block;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out += std::string(kSignatureMagic);
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  PublicKey pub_{};
};

// A shell program that records its arguments, the variable ORVANTA_TEST_MARK, its session,
// its standard input, whether descriptor 57 reached it, and the time, into `record`, then
// ends. Bytes appended after its last line are never read.
inline std::string fake_installer_script(const fs::path& record) {
  return "#!/bin/sh\n"
         "rec='" +
         record.string() +
         "'\n"
         "{\n"
         "  echo \"time=$(date +%s%N)\"\n"
         "  echo \"mark=$ORVANTA_TEST_MARK\"\n"
         "  echo \"sid=$(awk '{print $6}' /proc/$$/stat)\"\n"
         "  echo \"pid=$$\"\n"
         "  echo \"self=$0\"\n"
         "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
         "  if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi\n"
         "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
         "} > \"$rec.tmp\"\n"
         "mv \"$rec.tmp\" \"$rec\"\n"
         "exit 0\n";
}

// Waits up to `limit` for a file to appear; its content, or empty.
inline std::string wait_for_file(const fs::path& p, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return read_file(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

struct Event {
  std::string name;
  std::string payload;  // compact JSON
  std::chrono::steady_clock::time_point at;
};

class EventLog {
 public:
  void add(std::string_view name, const ojson& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload.dump(), std::chrono::steady_clock::now()});
    cv_.notify_all();
  }
  std::vector<Event> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : all()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits for an event of one of the names; the first one seen, or an empty name.
  Event wait_for(const std::vector<std::string>& names, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    Event found;
    cv_.wait_for(lock, limit, [&] {
      for (auto& e : events_) {
        for (auto& n : names) {
          if (e.name == n) {
            found = e;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A self-signed certificate for localhost and 127.0.0.1, written as PEM files.
struct Certificate {
  fs::path cert, key;
};
inline Certificate make_certificate(const fs::path& dir) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
        std::pair{NID_basic_constraints, "critical,CA:TRUE"}, std::pair{NID_subject_key_identifier, "hash"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, pkey, EVP_sha256());
  Certificate c{dir / "cert.pem", dir / "key.pem"};
  FILE* f = std::fopen(c.cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(c.key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
  return c;
}

// An HTTPS server and a plain HTTP one on 127.0.0.1, each on its own thread.
class LocalServers {
 public:
  explicit LocalServers(const Certificate& c) : https(c.cert.c_str(), c.key.c_str()) {
    https_port = https.bind_to_any_port("127.0.0.1");
    http_port = http.bind_to_any_port("127.0.0.1");
    threads_.emplace_back([this] { https.listen_after_bind(); });
    threads_.emplace_back([this] { http.listen_after_bind(); });
    for (int i = 0; i < 500 && !(https.is_running() && http.is_running()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~LocalServers() {
    https.stop();
    http.stop();
    for (auto& t : threads_) t.join();
  }
  std::string https_origin() const { return "https://127.0.0.1:" + std::to_string(https_port); }
  std::string http_origin() const { return "http://127.0.0.1:" + std::to_string(http_port); }

  httplib::SSLServer https;
  httplib::Server http;
  int https_port = 0, http_port = 0;

 private:
  std::vector<std::thread> threads_;
};

// The updater pointed at a temporary local folder, the test's key and the test's events.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    local = root / "state" / "orvanta";
    dir = local / "update";
    events = std::make_shared<EventLog>();
    Settings s;
    s.local_dir = [l = local] { return l; };
    s.trusted_keys = {key.public_key()};
    s.emit = [ev = events](std::string_view name, const ojson& payload) { ev->add(name, payload); };
    s.api_timeout_ms = 10000;
    s.download_timeout_ms = 10000;
    set_settings(s);
    update_check_running().store(false);
    (void)take_installed_notice();
  }
  void TearDown() override {
    // Wait for any check thread still running before the folder goes.
    for (int i = 0; i < 500 && update_check_running().load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void edit_settings(const std::function<void(Settings&)>& f) {
    Settings s = settings();
    f(s);
    set_settings(s);
  }

  fs::path root, local, dir;
  SigningKey key;
  std::shared_ptr<EventLog> events;
};

}  // namespace orvanta::updater::testing
