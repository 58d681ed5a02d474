// The transport contract against a real OpenSSH sshd, started once.
#include "contract/transport_contract.h"
#include "support/sftp_fixture.h"
#include "support/sshd.h"

namespace wendrel::test::contract {
namespace {

SftpFixture& fixture() {
  static SftpFixture fx;
  return fx;
}

void set_server_mtime(const std::string& path, std::int64_t mtime) { set_local_mtime(path, mtime); }

const ContractBackend kSftp{
    "sftp_openssh",
    {},
    [] {
      ContractCase c;
      auto dir = std::make_shared<UserDir>();
      c.folder = dir->str();
      c.keep = dir;
      c.set_remote_mtime = set_server_mtime;
      c.transport = fixture().connect();
      return c;
    },
    {{"ResumeUploadWithNothingOnTheServerSendsTheWholeFile",
      "resume_upload opens the remote file for appending without creating it, so with no remote file it fails "
      "with [SFTP(2)] where FTP sends the whole file"},
     {"RenameOntoAnExistingFileReplacesIt",
      "OpenSSH ignores the overwrite flag of an SFTP v3 rename and refuses an existing target ([SFTP(4)]), where "
      "FTP and S3 replace it"}},
};

INSTANTIATE_TEST_SUITE_P(Sftp, TransportContract, ::testing::Values(&kSftp),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
