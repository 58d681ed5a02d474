// The transport contract against the in-memory fake the other suites build
// on, so what they learn from it holds for the real back ends too.
#include "contract/transport_contract.h"
#include "sftp/sftp_status.h"
#include "support/fake_transport.h"

namespace wendrel::test::contract {
namespace {

const ContractBackend kFake{
    "fake",
    // The fake dates what it writes with a time of its own.
    {.download_keeps_time = false, .upload_keeps_time = false},
    [] {
      auto fake = std::make_unique<FakeTransport>();
      FakeTransport* raw = fake.get();
      raw->add_dir("/work");
      raw->set_upload_mtime(now_seconds());
      ContractCase c;
      c.folder = "/work";
      c.set_remote_mtime = [raw](const std::string& path, std::int64_t mtime) { raw->set_mtime(path, mtime); };
      c.refuse_listing = [raw](const std::string& path) {
        raw->fail(FakeTransport::Op::List, path,
                  CoreError::protocol(sftp_status_error_text(3)).with_reason(sftp_status_reason(3)));
      };
      c.transport = std::move(fake);
      return c;
    },
    {{"CancelledTransfersFailAsCancelledAndLeaveTheOldFilesWhole",
      "the fake writes an upload in place, so a cancelled one leaves the target cut short where the real back ends "
      "keep it whole"},
     {"RenameOntoAnExistingFileReplacesIt",
      "the fake refuses a rename onto an existing name ([SFTP(4)]) as OpenSSH does, where FTP and S3 replace the "
      "target"}},
};

INSTANTIATE_TEST_SUITE_P(Fake, TransportContract, ::testing::Values(&kFake),
                         [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
