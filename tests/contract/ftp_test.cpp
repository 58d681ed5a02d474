// The transport contract against vsftpd over plain FTP and explicit TLS,
// one server started once for both.
#include <stdexcept>

#include "contract/transport_contract.h"
#include "ftp/connect_ftp.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"

namespace wendrel::test::contract {
namespace {

FtpServer& vsftpd() {
  static FtpServer server(FtpServerKind::Vsftpd);
  return server;
}

// FTP runs no commands and copies nothing on the server, keeps no upload
// time (no command in use dates a file), and its listing carries no
// permissions.
constexpr ContractFeatures kFtpFeatures{
    .exec = false, .copy = false, .upload_keeps_time = false, .listing_shows_perms = false};

ContractCase open_ftp(ProtocolKind protocol) {
  FtpConnectOptions options;
  options.tls.extra_ca_file = test_ca().ca_cert.string();
  auto t = connect_ftp_with(vsftpd().config(protocol), options);
  if (!t.ok()) throw std::runtime_error(format_core_error(t.error()) + "\n" + vsftpd().log());
  ContractCase c;
  auto dir = std::make_shared<UserDir>();
  c.folder = dir->str();
  c.keep = dir;
  c.set_remote_mtime = [](const std::string& path, std::int64_t mtime) { set_local_mtime(path, mtime); };
  c.transport = std::move(t).value();
  return c;
}

const ContractBackend kFtp{"vsftpd_ftp", kFtpFeatures, [] { return open_ftp(ProtocolKind::Ftp); }, {}};
const ContractBackend kFtps{"vsftpd_ftps", kFtpFeatures, [] { return open_ftp(ProtocolKind::Ftps); }, {}};

INSTANTIATE_TEST_SUITE_P(Ftp, TransportContract, ::testing::Values(&kFtp, &kFtps),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
