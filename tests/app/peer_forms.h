#pragma once
// The connect forms the dispatcher suites send to the rig's real peers (sshd
// by key, an FTP server by password, radosgw by access key), and the S3
// connection a test opens beside the session to look at the bucket itself.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "support/s3_server.h"
#include "support/sftp_fixture.h"

namespace wendrel::app::test_harness {

// SFTP to the fixture's sshd with its key.
inline nlohmann::json sftp_key_form(const test::SftpFixture& fx, const std::string& path = "") {
  return {
      {"protocol", "sftp"}, {"host", "127.0.0.1"}, {"port", fx.sshd.port()},      {"username", test::test_user().name},
      {"password", ""},     {"auth_mode", "key"},  {"key_path", fx.key.string()}, {"path", path}};
}

// FTP or FTPS (protocol as the form names it) with the test user's password.
inline nlohmann::json ftp_password_form(const std::string& protocol, std::uint16_t port, const std::string& path) {
  return {{"protocol", protocol},
          {"host", "127.0.0.1"},
          {"port", port},
          {"username", test::test_user().name},
          {"password", test::test_user().password},
          {"auth_mode", "password"},
          {"key_path", ""},
          {"path", path}};
}

// S3 to the server's gateway, one bucket, with the test user's keys.
inline nlohmann::json s3_form(const test::S3Server& server, const std::string& bucket, const std::string& path = "/") {
  return {{"protocol", "s3"},
          {"host", "127.0.0.1"},
          {"port", server.port()},
          {"username", server.access_key()},
          {"password", server.secret_key()},
          {"bucket", bucket},
          {"region", ""},
          {"path", path}};
}

inline ConnectConfig s3_config(const test::S3Server& server, const std::string& bucket) {
  ConnectConfig config;
  config.protocol = ProtocolKind::S3;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.user = server.access_key();
  config.credential = credential::Password{server.secret_key()};
  config.bucket = bucket;
  return config;
}

}  // namespace wendrel::app::test_harness
