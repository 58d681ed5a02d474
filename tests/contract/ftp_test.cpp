// The transport contract against vsftpd over plain FTP and explicit TLS
// (one server started once for both), and against inetutils ftpd and
// pyftpdlib over plain FTP.
#include <sys/stat.h>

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

// FTP keeps no upload time (no command in use dates a file), and its
// listing carries no permissions.
// A refused folder is answered 550, as a missing one is.
constexpr ProtocolShape kFtpShape{
    .upload_keeps_time = false, .listing_shows_perms = false, .refusal_reason = ErrorReason::NotFound};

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
  // The server runs as the test user: a folder without permissions is refused.
  c.refuse_listing = [](const std::string& path) { ::chmod(path.c_str(), 0); };
  c.transport = std::move(t).value();
  return c;
}

// vsftpd answers LIST of a folder it may not open with a line for the
// folder itself, so the listing does not fail (a walk then finds that
// folder missing and counts nothing for it).
const std::map<std::string, std::string> kVsftpdFaults{
    {"ARefusedFolderFailsToListWithItsReason",
     "vsftpd lists a folder it may not open as holding one folder of its own name, so the refusal is not seen"}};
const ContractBackend kFtp{"vsftpd_ftp", kFtpShape, [] { return open_ftp(vsftpd(), ProtocolKind::Ftp); },
                           kVsftpdFaults};
const ContractBackend kFtps{"vsftpd_ftps", kFtpShape, [] { return open_ftp(vsftpd(), ProtocolKind::Ftps); },
                            kVsftpdFaults};
const ContractBackend kInetutils{
    "inetutils_ftp", kFtpShape, [] { return open_ftp(other(FtpServerKind::Inetutils), ProtocolKind::Ftp); }, {}};
const ContractBackend kPyftpdlib{
    "pyftpdlib_ftp",
    kFtpShape,
    [] { return open_ftp(other(FtpServerKind::Pyftpdlib), ProtocolKind::Ftp); },
    {{"CancelledTransfersFailAsCancelledAndLeaveTheOldFilesWhole",
      "the server sends no final reply to a transfer given up half-way within the 3 s waited for it, so the "
      "control connection is closed and the temporary is left for the reconnecting wrapper to clear"}}};

INSTANTIATE_TEST_SUITE_P(Ftp, TransportContract, ::testing::Values(&kFtp, &kFtps, &kInetutils, &kPyftpdlib),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
