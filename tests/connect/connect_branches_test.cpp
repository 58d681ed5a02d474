// connect picks the branch by protocol, and each branch refuses what it
// cannot use before any network traffic.
#include <gtest/gtest.h>

#include "connect/connect.h"

namespace wendrel {
namespace {

TEST(ConnectBranches, CredentialsABranchCannotUseAreRefusedBeforeAnyTraffic) {
  struct Case {
    ProtocolKind protocol;
    Credential credential;
    std::optional<std::string> bucket;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {ProtocolKind::Ftp,
       credential::KeyFile{"/k", std::nullopt},
       {},
       ErrorKind::Auth,
       "FTP supports password auth only"},
      {ProtocolKind::Ftps, credential::Agent{}, {}, ErrorKind::Auth, "FTP supports password auth only"},
      {ProtocolKind::S3, credential::Password{"s"}, std::nullopt, ErrorKind::Connection, "S3 requires a bucket name"},
      {ProtocolKind::S3, credential::Agent{}, std::string("b"), ErrorKind::Auth,
       "S3 uses access/secret keys, not SSH credentials"},
  };
  for (const Case& c : cases) {
    ConnectConfig config;
    config.protocol = c.protocol;
    // Port 1 on loopback: nothing listens there, so traffic would show as a refusal.
    config.host = "127.0.0.1";
    config.port = 1;
    config.credential = c.credential;
    config.bucket = c.bucket;
    auto r = connect(config);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    EXPECT_EQ(r.error().payload(), c.text);
  }
}

}  // namespace
}  // namespace wendrel
