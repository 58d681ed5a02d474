// The transport contract against a real OpenSSH sshd, the same sshd serving
// SFTP with Green End's gesftpserver, and a paramiko SFTP server without
// OpenSSH's extensions; each started once.
#include "contract/transport_contract.h"
#include "support/paramiko_sftp.h"
#include "support/sftp_fixture.h"
#include "support/sshd.h"

namespace wendrel::test::contract {
namespace {

SftpFixture& fixture() {
  static SftpFixture fx;
  return fx;
}

SftpFixture& gesftpserver() {
  static SftpFixture fx([] {
    SshdOptions o = SftpFixture::quick_options();
    o.sftp_subsystem = "/usr/libexec/gesftpserver";
    return o;
  }());
  return fx;
}

ParamikoSftpServer& paramiko() {
  static ParamikoSftpServer server;
  return server;
}

void set_server_mtime(const std::string& path, std::int64_t mtime) { set_local_mtime(path, mtime); }

// The server runs as the test user, so a folder without permissions is one
// it refuses.
void refuse_folder(const std::string& path) { ::chmod(path.c_str(), 0); }

template <class Connect>
ContractCase sftp_case(Connect connect) {
  ContractCase c;
  auto dir = std::make_shared<UserDir>();
  c.folder = dir->str();
  c.keep = dir;
  c.set_remote_mtime = set_server_mtime;
  c.refuse_listing = refuse_folder;
  c.transport = connect();
  return c;
}

const char* const kResumeUploadAppendsOnly =
    "resume_upload opens the remote file for appending without creating it, so with no remote file it fails "
    "with [SFTP(2)] where FTP sends the whole file";

const ContractBackend kSftp{
    "sftp_openssh",
    {},
    [] {
      ContractCase c;
      auto dir = std::make_shared<UserDir>();
      c.folder = dir->str();
      c.keep = dir;
      c.set_remote_mtime = set_server_mtime;
      c.refuse_listing = refuse_folder;
      c.transport = fixture().connect();
      return c;
    },
    {{"ResumeUploadWithNothingOnTheServerSendsTheWholeFile", kResumeUploadAppendsOnly},
     {"RenameOntoAnExistingFileReplacesIt",
      "OpenSSH ignores the overwrite flag of an SFTP v3 rename and refuses an existing target ([SFTP(4)]), where "
      "FTP and S3 replace it"}},
};

const char* const kRenameRefusesExisting =
    "the server keeps to SFTP version 3 and refuses a rename onto an existing name ([SFTP(4)]), as OpenSSH does";

const ContractBackend kGesftpserver{
    "sftp_gesftpserver",
    {},
    [] { return sftp_case([] { return gesftpserver().connect(); }); },
    {{"ResumeUploadWithNothingOnTheServerSendsTheWholeFile", kResumeUploadAppendsOnly},
     {"RenameOntoAnExistingFileReplacesIt", kRenameRefusesExisting}},
};

const ContractBackend kParamiko{
    "sftp_paramiko",
    // The rig's paramiko server answers a rename of a missing name with the
    // generic failure status, not "no such file".
    {.missing_rename_reason = ErrorReason::Refused},
    [] { return sftp_case([] { return paramiko().connect(); }); },
    {{"ResumeUploadWithNothingOnTheServerSendsTheWholeFile", kResumeUploadAppendsOnly},
     {"RenameOntoAnExistingFileReplacesIt", kRenameRefusesExisting},
     {"ServerSideCopyAndCommandsOrTheirFixedTexts",
      "the rig's paramiko server opens no channel for commands, so exec fails with its refusal"}}};

INSTANTIATE_TEST_SUITE_P(Sftp, TransportContract, ::testing::Values(&kSftp, &kGesftpserver, &kParamiko),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
