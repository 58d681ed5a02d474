#pragma once
// A real S3 server for the tests: Ceph radosgw over a one-node memstore
// cluster (one monitor, one OSD) on 127.0.0.1, in a private folder, with a
// user whose keys are known. Its daemons are stopped by their recorded pids.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace wendrel::test {

struct S3ServerOptions {
  std::uint64_t store_bytes = 1ull << 30;  // the OSD's in-memory store
};

class S3Server {
 public:
  explicit S3Server(S3ServerOptions options = {});
  ~S3Server();
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  std::uint16_t port() const { return rgw_port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(rgw_port_); }
  // The same gateway over HTTPS, with a certificate for the address 127.0.0.1
  // only, issued by a CA of the test's own (ca_file).
  std::string tls_endpoint() const { return "https://127.0.0.1:" + std::to_string(tls_port_); }
  std::uint16_t tls_port() const { return tls_port_; }
  std::string ca_file() const { return (dir_.path() / "tls" / "ca.pem").string(); }
  const std::string& access_key() const { return access_key_; }
  const std::string& secret_key() const { return secret_key_; }
  // Creates a bucket owned by the test user; public_read lets anyone list and read it.
  void make_bucket(const std::string& name, bool public_read = false);
  // Sets the bucket's policy to refuse listing keys under the prefix to
  // everyone, its owner included (replacing any earlier policy).
  void deny_listing(const std::string& bucket, const std::string& prefix);
  // radosgw-admin with this cluster's configuration; its exit status.
  int admin(const std::vector<std::string>& args, std::string* out = nullptr);
  // The tail of the gateway's log, for diagnosing a failing test.
  std::string log_tail() const;
  const std::string& conf_path() const { return conf_; }

 private:
  void start();
  void make_certificates();
  void stop();
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log_name);

  S3ServerOptions options_;
  TempDir dir_;
  std::string conf_;
  std::uint16_t mon_port_ = 0;
  std::uint16_t rgw_port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::string access_key_ = "WENDRELTESTACCESSKEY";
  std::string secret_key_ = "wendrel/test+secret/KEY0123456789abcdefgh";
  std::vector<pid_t> pids_;  // monitor, OSD, gateway
};

// The one server of a test program, started on first use, stopped at exit.
S3Server& shared_s3_server();

}  // namespace wendrel::test
