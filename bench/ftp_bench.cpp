// FTP throughput beside lftp on the same vsftpd in the same run: one 1 GiB
// file down and up, and 2,000 files of 16 KiB down and up, over plain FTP
// and explicit TLS. Prints seconds, MiB/s and our time relative to lftp's.
// The single-file downloads, plain and over TLS, are then run again in
// alternating rounds (ours, lftp, ours, ...) and the medians shown.
// Prints the load average beside the figures.
// The files (both sides) are on tmpfs, so the figures show the transfer and
// not the disk; TMPDIR set by the caller (e.g. TMPDIR=/tmp) chooses a
// disk-backed folder instead, where our download's fsync before its rename
// (lftp does not sync) is part of the time.
// The small files go up once more over plain FTP through the transfer queue
// as a user starts it (the folder as one job, max_parallel 4), beside lftp's
// mput on one connection and `mirror -R --parallel=4`.
// Usage: ftp_bench [size-in-MiB (default 1024)] [small-file count (default 2000)] [rounds (default 3)]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/peer_forms.h"
#include "ftp/connect_ftp.h"
#include "queue_driver.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace wendrel;

namespace {

double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void make_file(const fs::path& p, std::uint64_t bytes, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t left = bytes;
  while (left > 0) {
    for (auto& w : block) w = gen();
    std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void own(const fs::path& p) { ::chown(p.c_str(), test::test_user().uid, test::test_user().gid); }

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "ftp_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// lftp with `connections` connections (one unless a mirror runs in
// parallel), certificate checks on against the test CA.
void lftp(const test::FtpServer& server, bool tls, const std::string& commands, int connections = 1) {
  const auto& u = test::test_user();
  std::string settings =
      "set cmd:fail-exit yes; set net:connection-limit " + std::to_string(connections) + "; set xfer:clobber on; ";
  settings += tls ? "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file " +
                        test::test_ca().ca_cert.string() + "; "
                  : "set ftp:ssl-allow no; ";
  std::string out;
  int rc = test::run_command({"lftp", "-u", u.name + "," + u.password, "-e", settings + commands + "; bye",
                              "127.0.0.1:" + std::to_string(server.port())},
                             &out);
  must(rc == 0, "lftp: " + out);
}

void report(const char* what, double ours, double theirs, double mib) {
  std::printf("%-34s ours %8.2f s (%8.1f MiB/s)   lftp %8.2f s (%8.1f MiB/s)   ours/lftp time %.2f\n", what, ours,
              mib / ours, theirs, mib / theirs, ours / theirs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int small_count = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::uint64_t small_size = 16 * 1024;
  ::setenv("TMPDIR", "/dev/shm", 0);

  test::FtpServer server(test::FtpServerKind::Vsftpd);
  test::UserDir remote;
  test::TempDir local("wendrel-ftp-bench");
  FtpConnectOptions options;
  options.tls.extra_ca_file = test::test_ca().ca_cert.string();

  make_file(local / "big.bin", big_mib << 20, 1);
  fs::create_directories(local / "small");
  for (int i = 0; i < small_count; ++i) make_file(local / "small" / ("f" + std::to_string(i)), small_size, 100 + i);
  fs::create_directories(remote.path() / "small");
  own(remote.path() / "small");
  std::printf("ftp_bench: vsftpd on 127.0.0.1:%u, %llu MiB file, %d x %llu KiB files, in %s\n", server.port(),
              static_cast<unsigned long long>(big_mib), small_count, static_cast<unsigned long long>(small_size / 1024),
              std::getenv("TMPDIR"));

  double plain_lftp_sup = 0;
  for (bool tls : {false, true}) {
    const char* proto = tls ? "ftps" : "ftp";
    auto t = connect_ftp_with(server.config(tls ? ProtocolKind::Ftps : ProtocolKind::Ftp), options);
    must(t.ok(), std::string("connect ") + proto);
    Transport& ftp = *t.value();
    const std::string rbig = (remote.path() / "big.bin").string();
    const std::string lbig = (local / "big.bin").string();
    const std::string lcopy = (local / "big.copy").string();

    double up = seconds_of([&] { must(ftp.upload_no_progress(lbig, rbig).ok(), "upload"); });
    fs::remove(remote.path() / "big.bin");
    double lftp_up = seconds_of([&] { lftp(server, tls, "put " + lbig + " -o " + rbig); });
    report((std::string(proto) + " 1 file up").c_str(), up, lftp_up, static_cast<double>(big_mib));

    double down = seconds_of([&] { must(ftp.download_no_progress(rbig, lcopy).ok(), "download"); });
    fs::remove(lcopy);
    double lftp_down = seconds_of([&] { lftp(server, tls, "get " + rbig + " -o " + lcopy); });
    report((std::string(proto) + " 1 file down").c_str(), down, lftp_down, static_cast<double>(big_mib));
    fs::remove(lcopy);
    fs::remove(remote.path() / "big.bin");

    const double small_mib = static_cast<double>(small_count) * static_cast<double>(small_size) / (1 << 20);
    double sup = seconds_of([&] {
      for (int i = 0; i < small_count; ++i) {
        const std::string n = "f" + std::to_string(i);
        must(ftp.upload_no_progress((local / "small" / n).string(), (remote.path() / "small" / n).string()).ok(),
             "small upload");
      }
    });
    for (const auto& e : fs::directory_iterator(remote.path() / "small")) fs::remove(e.path());
    double lftp_sup = seconds_of([&] {
      lftp(server, tls, "mput -O " + (remote.path() / "small").string() + " " + (local / "small").string() + "/*");
    });
    report((std::string(proto) + " small files up").c_str(), sup, lftp_sup, small_mib);
    if (!tls) plain_lftp_sup = lftp_sup;

    fs::create_directories(local / "small-down");
    double sdown = seconds_of([&] {
      for (int i = 0; i < small_count; ++i) {
        const std::string n = "f" + std::to_string(i);
        must(ftp.download_no_progress((remote.path() / "small" / n).string(), (local / "small-down" / n).string()).ok(),
             "small download");
      }
    });
    fs::remove_all(local / "small-down");
    fs::create_directories(local / "small-down");
    double lftp_sdown = seconds_of([&] {
      lftp(server, tls, "mget -O " + (local / "small-down").string() + " " + (remote.path() / "small").string() + "/*");
    });
    report((std::string(proto) + " small files down").c_str(), sdown, lftp_sdown, small_mib);
    fs::remove_all(local / "small-down");
    for (const auto& e : fs::directory_iterator(remote.path() / "small")) fs::remove(e.path());
  }

  // The small files through the queue: one folder job over plain FTP.
  {
    const double small_mib = static_cast<double>(small_count) * static_cast<double>(small_size) / (1 << 20);
    bench::Queue q;
    q.call("set_max_parallel", {{"n", 4}});
    q.session = q.call("connect_session", {{"form", app::test_harness::ftp_password_form("ftp", server.port(), "")}})
                    .at("session_id")
                    .get<std::uint32_t>();
    const fs::path target = remote.path() / "queued";
    const double queued = q.run({{(local / "small").string(), target.string()}}, true, true);
    int arrived = 0;
    for (const auto& e : fs::directory_iterator(target)) arrived += e.is_regular_file() ? 1 : 0;
    must(arrived == small_count, "the queued folder upload");
    q.call("disconnect", {{"sessionId", q.session}});
    const fs::path mirrored = remote.path() / "mirrored";
    const double lftp_mirror = seconds_of([&] {
      lftp(server, false, "mirror -R --parallel=4 " + (local / "small").string() + " " + mirrored.string(), 4);
    });
    report("ftp small files up, queue folder job", queued, plain_lftp_sup, small_mib);
    report("  the same vs lftp mirror -R -P4", queued, lftp_mirror, small_mib);
    fs::remove_all(target);
    fs::remove_all(mirrored);
  }

  // Single-file downloads, back to back with lftp, several rounds, over
  // plain FTP and explicit TLS (one run of each alone varies by half).
  for (bool tls : {false, true}) {
    if (rounds <= 0) break;
    const char* proto = tls ? "ftps" : "ftp";
    auto t = connect_ftp_with(server.config(tls ? ProtocolKind::Ftps : ProtocolKind::Ftp), options);
    must(t.ok(), std::string("connect ") + proto);
    const std::string rbig = (remote.path() / "big.bin").string();
    const std::string lcopy = (local / "big.copy").string();
    must(t.value()->upload_no_progress((local / "big.bin").string(), rbig).ok(), "upload");
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(seconds_of([&] { must(t.value()->download_no_progress(rbig, lcopy).ok(), "download"); }));
      fs::remove(lcopy);
      theirs.push_back(seconds_of([&] { lftp(server, tls, "get " + rbig + " -o " + lcopy); }));
      fs::remove(lcopy);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    report((std::string(proto) + " 1 file down, median of " + std::to_string(rounds)).c_str(), ours[ours.size() / 2],
           theirs[theirs.size() / 2], static_cast<double>(big_mib));
    fs::remove(remote.path() / "big.bin");
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
