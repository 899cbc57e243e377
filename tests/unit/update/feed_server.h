#pragma once
// Starts tools/feed_server.py on 127.0.0.1 with a throwaway certificate made by openssl, and
// points SSL_CERT_FILE at that certificate so the updater trusts it with verification on.
// The server is stopped (by its pid) when the object goes away.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/unit/update/temp_tree.h"

namespace qorva::test {

class FeedServer {
 public:
  // `cert_names`: the certificate's subjectAltName (another name makes a host-name mismatch).
  explicit FeedServer(bool https = true, const std::string& cert_names = "IP:127.0.0.1,DNS:localhost");
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Replaces the whole routes table (see tools/feed_server.py for the fields).
  void routes(const nlohmann::json& table);
  // Requests seen so far, oldest first: {"method", "path", "headers"}.
  std::vector<nlohmann::json> requests() const;
  const std::string& cert_file() const { return cert_; }
  std::string dir(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  std::string cert_, routes_, log_;
  bool https_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A minisign key pair and signing with the minisign tool, at test time.
class MinisignKey {
 public:
  explicit MinisignKey(const std::string& dir);
  // The pair already in `dir` (key.pub, key.sec), for a key compiled into a program under test.
  struct Existing {};
  MinisignKey(const std::string& dir, Existing);
  // base64 of the public-key file (the "pubkey" setting).
  const std::string& pubkey_base64() const { return pubkey_; }
  // base64 of the signature file for `file`; legacy signs the raw bytes instead of the hash.
  std::string sign(const std::string& file, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::string dir_, pubkey_;
};

// Serves a release of `version`, signed by `key` with the version in its trusted comment, whose
// archive holds the one file `Q2/q` ("new", 0755): the manifest at /m, the archive at /r.tar.gz.
void serve_signed_release(FeedServer& server, const MinisignKey& key, const std::string& version);

}  // namespace qorva::test
