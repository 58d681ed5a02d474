// The transport contract against vsftpd over plain FTP and explicit TLS
// (one server started once for both), and against inetutils ftpd and
// pyftpdlib over plain FTP.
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

FtpServer& other(FtpServerKind kind) {
  static FtpServer inetutils(FtpServerKind::Inetutils);
  static FtpServer pyftpdlib(FtpServerKind::Pyftpdlib);
  return kind == FtpServerKind::Inetutils ? inetutils : pyftpdlib;
}

ContractCase open_ftp(const FtpServer& server, ProtocolKind protocol) {
  FtpConnectOptions options;
  options.tls.extra_ca_file = test_ca().ca_cert.string();
  auto t = connect_ftp_with(server.config(protocol), options);
  if (!t.ok()) throw std::runtime_error(format_core_error(t.error()) + "\n" + server.log());
  ContractCase c;
  auto dir = std::make_shared<UserDir>();
  c.folder = dir->str();
  c.keep = dir;
  c.set_remote_mtime = [](const std::string& path, std::int64_t mtime) { set_local_mtime(path, mtime); };
  c.transport = std::move(t).value();
  return c;
}

const ContractBackend kFtp{"vsftpd_ftp", kFtpFeatures, [] { return open_ftp(vsftpd(), ProtocolKind::Ftp); }, {}};
const ContractBackend kFtps{"vsftpd_ftps", kFtpFeatures, [] { return open_ftp(vsftpd(), ProtocolKind::Ftps); }, {}};
const ContractBackend kInetutils{
    "inetutils_ftp", kFtpFeatures, [] { return open_ftp(other(FtpServerKind::Inetutils), ProtocolKind::Ftp); }, {}};
const ContractBackend kPyftpdlib{
    "pyftpdlib_ftp",
    kFtpFeatures,
    [] { return open_ftp(other(FtpServerKind::Pyftpdlib), ProtocolKind::Ftp); },
    {{"CancelledTransfersFailAsCancelledAndLeaveTheOldFilesWhole",
      "the server sends no final reply to a transfer given up half-way within the 3 s waited for it, so the "
      "control connection is closed and the temporary is left for the reconnecting wrapper to clear"}}};

INSTANTIATE_TEST_SUITE_P(Ftp, TransportContract, ::testing::Values(&kFtp, &kFtps, &kInetutils, &kPyftpdlib),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
