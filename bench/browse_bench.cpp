// Listing a folder of 10,000 entries the way the front-end does: the
// list_remote command through the dispatcher (session look-up, transport
// lock, SFTP listing, JSON reply), against OpenSSH's `sftp ls -l` of the same
// folder on the same sshd in the same run. Our session is connected before
// the clock starts while each sftp run starts and logs in, so both are
// shown both ways: ours connected and with connect_session before the
// listing; sftp with its start and login and without them (an empty batch,
// timed alone). Every listing, ours and sftp's, is compared with the folder
// (names and sizes); one that differs fails the benchmark. Never fails on a
// time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch_harness.h"
#include "sftp_tools.h"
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

bench::Listing listing_of(const json& entries) {
  bench::Listing out;
  for (const auto& e : entries) {
    const bool dir = e.at("is_dir").get<bool>();
    out[e.at("name").get<std::string>() + (dir ? "/" : "")] = dir ? 0 : e.at("size").get<std::uint64_t>();
  }
  return out;
}

}  // namespace

int main() {
  try {
    SftpFixture fx;
    fx.make_dir("many");
    // Sizes vary, so a listing that mixes up entries shows.
    for (int i = 0; i < kEntries; ++i)
      fx.put("many/entry-" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i % 97), 'x'));
    const bench::Listing want = bench::folder_listing(fx.dir.path() / "many");

    app::test_harness::DispatchHarness dispatcher;
    const json form = {{"protocol", "sftp"},           {"host", "127.0.0.1"}, {"port", fx.sshd.port()},
                       {"username", test_user().name}, {"password", ""},      {"auth_mode", "key"},
                       {"key_path", fx.key.string()}};
    const json connect_args = {{"form", form}, {"trustFingerprint", fx.sshd.fingerprint("ed25519")}};
    const auto id = call(dispatcher, "connect_session", connect_args).at("session_id").get<std::uint32_t>();

    TempDir work;
    std::vector<double> ours, ours_connecting, theirs, logins;
    for (int r = 0; r < kRounds; ++r) {
      auto t0 = Clock::now();
      json entries = call(dispatcher, "list_remote", {{"sessionId", id}, {"path", fx.path("many")}});
      ours.push_back(seconds_since(t0));
      bench::expect_same_listing(want, listing_of(entries), "list_remote");

      t0 = Clock::now();
      const auto fresh = call(dispatcher, "connect_session", connect_args).at("session_id").get<std::uint32_t>();
      entries = call(dispatcher, "list_remote", {{"sessionId", fresh}, {"path", fx.path("many")}});
      ours_connecting.push_back(seconds_since(t0));
      bench::expect_same_listing(want, listing_of(entries), "list_remote on a new session");
      call(dispatcher, "disconnect", {{"sessionId", fresh}});

      std::string out;
      theirs.push_back(bench::openssh_sftp(fx, fx.sshd.port(), "ls -l " + fx.path("many"), work.path(), &out));
      bench::expect_same_listing(want, bench::parse_ls_l(out), "sftp ls -l");
      logins.push_back(bench::openssh_sftp(fx, fx.sshd.port(), "pwd", work.path()));
    }
    const double a = median(ours), ac = median(ours_connecting), b = median(theirs), login = median(logins);
    std::printf("listing %d entries, medians over %d rounds (names and sizes checked)\n", kEntries, kRounds);
    std::printf("  list_remote through the dispatcher, connected:   %.3f s\n", a);
    std::printf("  connect_session + list_remote:                   %.3f s\n", ac);
    std::printf("  OpenSSH sftp ls -l, its start and login included: %.3f s\n", b);
    std::printf("  OpenSSH sftp ls -l less its login (%.3f s):       %.3f s\n", login, std::max(1e-6, b - login));
    std::printf("  ours/openssh time, both connected:   %.2f\n", a / std::max(1e-6, b - login));
    std::printf("  ours/openssh time, both connecting:  %.2f\n", ac / b);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "browse_bench: %s\n", e.what());
    return 1;
  }
}
