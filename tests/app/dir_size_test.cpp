// A folder's size is a whole total or an error: only a sub-folder the server
// refuses to the user (or that went away since its parent was listed) counts
// 0, a lost connection fails the walk.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "connect/reconnecting_transport.h"
#include "ftp/ftp_error.h"
#include "ops/tree_size.h"
#include "s3/bucket.h"
#include "sftp/sftp_status.h"
#include "support/fake_transport.h"
#include "support/forwarding_transport.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"

namespace wendrel {
namespace {

using test::FakeTransport;

TEST(DirSize, OnlyARefusedOrVanishedSubFolderCountsZeroAndEveryOtherListingFailureFails) {
  // The errors as the back ends' mappings make them; the decision is the
  // reason's, whatever the text says.
  struct Case {
    const char* what;
    CoreError err;
    bool counts_zero;
  } cases[] = {
      {"SFTP permission denied", CoreError::protocol("[SFTP(3)] permission denied").with_reason(sftp_status_reason(3)),
       true},
      {"SFTP no such file (gone since its parent was listed)",
       CoreError::protocol("[SFTP(2)] no such file").with_reason(sftp_status_reason(2)), true},
      {"FTP no access", ftp_core_error(FtpError::unexpected(FtpReply{550, "Failed to change directory."})), true},
      {"S3 access denied", s3::refused_error(403, "<Error><Code>AccessDenied</Code></Error>"), true},
      {"system permission denied", CoreError::io_os(EACCES), true},
      {"a refusal's text without its reason", CoreError::protocol("[SFTP(3)] permission denied"), false},
      {"FTP's refusal text without its reason", CoreError::protocol("Invalid response: [550] Permission denied."),
       false},
      {"S3's refusal text without its reason", CoreError::protocol("Got HTTP 403 with content ''"), false},
      {"lost connection", CoreError::connection("connection reset by peer"), false},
      {"FTP connection error", CoreError::protocol("Connection error: Broken pipe (os error 32)"), false},
      {"SSH session error", CoreError::protocol("[Session(-7)] Unable to send FXP_OPEN*"), false},
      {"SFTP connection lost", CoreError::protocol("[SFTP(7)] connection lost").with_reason(sftp_status_reason(7)),
       false},
      {"SFTP failure", CoreError::protocol("[SFTP(4)] failure").with_reason(sftp_status_reason(4)), false},
      {"login refused", CoreError::auth("authentication failed"), false},
      {"a time-out", CoreError::connection("no data").with_reason(ErrorReason::Timeout), false},
      {"other I/O", CoreError::io_os(EIO), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransport fake;
    fake.add_file("/data/five", "12345");
    fake.add_file("/data/sub/seven", "1234567");
    fake.add_file("/data/sub/deeper/lots", std::string(100, 'x'));
    fake.fail(FakeTransport::Op::List, "/data/sub/deeper", c.err);
    auto size = remote_dir_size(fake, "/data");
    if (c.counts_zero) {
      ASSERT_TRUE(size.ok()) << format_core_error(size.error());
      EXPECT_EQ(*size, 12u);
    } else {
      ASSERT_FALSE(size.ok()) << *size;
      EXPECT_EQ(size.error(), c.err);
    }
  }
}

// Passes every call to the real connection; once the first listing is
// answered the connection is cut and no new one gets through.
class CutAfterFirstList final : public test::ForwardingTransport {
 public:
  CutAfterFirstList(std::unique_ptr<Transport> real, test::TcpProxy& proxy)
      : ForwardingTransport(std::move(real)), proxy_(proxy) {}
  Result<std::vector<FileEntry>> list(const std::string& p) override {
    auto r = real().list(p);
    if (!cut_) {
      cut_ = true;
      proxy_.set_mode(test::TcpProxy::Mode::Refuse);
      proxy_.cut_all();
    }
    return r;
  }

 private:
  test::TcpProxy& proxy_;
  bool cut_ = false;
};

TEST(DirSize, AConnectionLostDuringTheWalkFailsInsteadOfGivingAPartialTotal) {
  test::SftpFixture fx;
  fx.put("tree/a.bin", std::string(5, 'a'));
  fx.put("tree/sub/b.bin", std::string(7, 'b'));
  test::TcpProxy proxy("127.0.0.1", fx.sshd.port());
  auto connected = connect_with_reconnect(fx.config(proxy.port()));
  ASSERT_TRUE(connected.ok()) << format_core_error(connected.error());
  CutAfterFirstList transport(std::move(connected).value(), proxy);
  auto size = remote_dir_size(transport, fx.path("tree"));
  EXPECT_FALSE(size.ok()) << "a partial total: " << *size;
}

}  // namespace
}  // namespace wendrel
