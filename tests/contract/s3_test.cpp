// The transport contract against radosgw, started once; each case works
// under a key prefix of its own in one bucket.
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "contract/transport_contract.h"
#include "ftp/connect_ftp.h"
#include "s3/connect_s3.h"
#include "support/s3_server.h"

namespace wendrel::test::contract {
namespace {

const std::string& bucket() {
  static const std::string name = [] {
    std::string n = "contract-" + std::to_string(::getpid());
    shared_s3_server().make_bucket(n);
    return n;
  }();
  return name;
}

const ContractBackend kS3{
    "radosgw",
    // S3 keeps no times of its own and has keys under prefixes instead of folders.
    {.download_keeps_time = false, .upload_keeps_time = false, .real_folders = false},
    [] {
      static std::atomic<int> counter{0};
      ConnectConfig config;
      config.protocol = ProtocolKind::S3;
      config.host = "127.0.0.1:" + std::to_string(shared_s3_server().port());
      config.user = shared_s3_server().access_key();
      config.credential = credential::Password{shared_s3_server().secret_key()};
      config.bucket = bucket();
      auto t = connect_s3(config);
      if (!t.ok()) throw std::runtime_error(format_core_error(t.error()));
      ContractCase c;
      c.folder = "/case" + std::to_string(counter++);
      c.refuse_listing = [](const std::string& path) {
        shared_s3_server().deny_listing(bucket(), path.substr(1) + "/");
      };
      c.transport = std::move(t).value();
      return c;
    },
    {},
};

INSTANTIATE_TEST_SUITE_P(S3, TransportContract, ::testing::Values(&kS3), [](const auto& p) { return p.param->name; });

}  // namespace
}  // namespace wendrel::test::contract
