// Listing a folder of 10,000 entries the way the front-end does: the
// list_remote command through the dispatcher (session look-up, transport
// lock, SFTP listing, JSON reply), against OpenSSH's `sftp ls -l` of the same
// folder on the same sshd in the same run. Prints the figures and the ratio;
// never fails on a time.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch_harness.h"
#include "support/sftp_fixture.h"

namespace fs = std::filesystem;
using namespace wendrel;
using namespace wendrel::test;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 5;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

json call(app::test_harness::DispatchHarness& h, const std::string& name, json args) {
  auto answer = h.send(name, std::move(args)).get();
  if (!answer.ok) throw std::runtime_error(name + ": " + answer.value.dump());
  return answer.value;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  SftpFixture fx;
  fx.make_dir("many");
  for (int i = 0; i < kEntries; ++i) fx.put("many/entry-" + std::to_string(i) + ".txt", "");

  app::test_harness::DispatchHarness dispatcher;

  json form = {{"protocol", "sftp"},           {"host", "127.0.0.1"}, {"port", fx.sshd.port()},
               {"username", test_user().name}, {"password", ""},      {"auth_mode", "key"},
               {"key_path", fx.key.string()}};
  json reply =
      call(dispatcher, "connect_session", {{"form", form}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
  const auto id = reply.at("session_id").get<std::uint32_t>();

  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    json entries = call(dispatcher, "list_remote", {{"sessionId", id}, {"path", fx.path("many")}});
    ours.push_back(seconds_since(t0));
    if (entries.size() != kEntries) throw std::runtime_error("wrong count");

    TempDir work;
    const fs::path batch = work.path() / "batch";
    write_file(batch, "ls -l " + fx.path("many") + "\n");
    t0 = Clock::now();
    std::string out;
    const int rc =
        run_command({"sftp", "-q", "-F", "/dev/null", "-b", batch.string(), "-i", fx.key.string(), "-o",
                     "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                     "IdentitiesOnly=yes", "-P", std::to_string(fx.sshd.port()), test_user().name + "@127.0.0.1"},
                    &out);
    theirs.push_back(seconds_since(t0));
    if (rc != 0) throw std::runtime_error("sftp failed: " + out);
  }
  const double a = median(ours), b = median(theirs);
  std::printf("list_remote of %d entries through the dispatcher: median %.3f s over %d rounds\n", kEntries, a, kRounds);
  std::printf("OpenSSH sftp ls -l (connect and login included): median %.3f s\n", b);
  std::printf("ratio ours/openssh: %.2f\n", a / b);
  return 0;
}
