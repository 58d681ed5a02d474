// FTP throughput beside a peer on the same vsftpd in the same run: one 1 GiB
// file down and up, and 2,000 files of 16 KiB down and up, over plain FTP
// and explicit TLS. Prints seconds, MiB/s and our time relative to the
// peer's. The peer is lftp, except for the small files down over TLS: lftp's
// mget waits about 45 ms per file on this vsftpd there, so Python's ftplib
// (one connection, a RETR per file) stands in. Our connection is made before
// the clock starts while each peer run starts and logs in: each peer row is
// shown with and without that start and login (timed alone, with nothing
// moved), and the ratio both ways.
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
// Every copy timed, ours and the peer's, is compared with its source (SHA-256
// of each file, names and sizes of each tree); one that differs fails the
// benchmark. It never fails on a time.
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
#include "copy_check.h"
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

// Python's ftplib over explicit TLS (data protected, certificate checked
// against the test CA; each data connection resumes the control
// connection's TLS session, which vsftpd requires and ftplib alone does not
// do): with a local folder, every file NLST names in the remote folder is
// fetched into it by RETR on one connection; without one, only the start
// and login.
constexpr const char* kFtplibScript = R"(
import ftplib, os, ssl, sys
class ReusingFtpTls(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size
port, user, password, cafile, remote, local = sys.argv[1:7]
ftp = ReusingFtpTls(context=ssl.create_default_context(cafile=cafile))
ftp.connect('127.0.0.1', int(port))
ftp.login(user, password)
ftp.prot_p()
ftp.cwd(remote)
if local:
    for name in ftp.nlst():
        with open(os.path.join(local, name), 'wb') as out:
            ftp.retrbinary('RETR ' + name, out.write)
ftp.quit()
)";

void ftplib_tls(const test::FtpServer& server, const fs::path& remote, const std::string& local) {
  const auto& u = test::test_user();
  std::string out;
  const int rc = test::run_command({"python3", "-c", kFtplibScript, std::to_string(server.port()), u.name, u.password,
                                    test::test_ca().ca_cert.string(), remote.string(), local},
                                   &out);
  must(rc == 0, "python ftplib: " + out);
}

void report(const char* what, double ours, const char* peer, double theirs, double login, double mib) {
  const double bare = std::max(1e-6, theirs - login);
  std::printf(
      "%-38s ours %7.2f s (%7.1f MiB/s)   %-6s %7.2f s (%7.1f MiB/s), less its login %5.3f s: %7.2f s   "
      "ours/%s time %.2f (%.2f less login)\n",
      what, ours, mib / ours, peer, theirs, mib / theirs, login, bare, peer, ours / theirs, ours / bare);
  std::fflush(stdout);
}

void empty_folder(const fs::path& p) {
  for (const auto& e : fs::directory_iterator(p)) fs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int small_count = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::uint64_t small_size = 16 * 1024;
  ::setenv("TMPDIR", "/dev/shm", 0);
  try {
    test::FtpServer server(test::FtpServerKind::Vsftpd);
    test::UserDir remote;
    test::TempDir local("wendrel-ftp-bench");
    FtpConnectOptions options;
    options.tls.extra_ca_file = test::test_ca().ca_cert.string();

    make_file(local / "big.bin", big_mib << 20, 1);
    const std::string big_digest = bench::file_digest(local / "big.bin");
    fs::create_directories(local / "small");
    for (int i = 0; i < small_count; ++i) make_file(local / "small" / ("f" + std::to_string(i)), small_size, 100 + i);
    fs::create_directories(remote.path() / "small");
    own(remote.path() / "small");
    std::printf("ftp_bench: vsftpd on 127.0.0.1:%u, %llu MiB file, %d x %llu KiB files, in %s\n", server.port(),
                static_cast<unsigned long long>(big_mib), small_count,
                static_cast<unsigned long long>(small_size / 1024), std::getenv("TMPDIR"));

    double plain_lftp_sup = 0, plain_lftp_login = 0;
    for (bool tls : {false, true}) {
      const std::string proto = tls ? "ftps" : "ftp";
      auto t = connect_ftp_with(server.config(tls ? ProtocolKind::Ftps : ProtocolKind::Ftp), options);
      must(t.ok(), "connect " + proto);
      Transport& ftp = *t.value();
      const fs::path rbig = remote.path() / "big.bin";
      const fs::path lcopy = local / "big.copy";
      // lftp connects only when a command needs it: cd makes it log in.
      double lftp_login = 1e9;
      for (int i = 0; i < 3; ++i)
        lftp_login = std::min(lftp_login, seconds_of([&] { lftp(server, tls, "cd " + remote.path().string()); }));

      double up = seconds_of([&] { must(ftp.upload_no_progress(local / "big.bin", rbig.string()).ok(), "upload"); });
      bench::expect_digest(rbig, big_digest, proto + " upload of the big file");
      fs::remove(rbig);
      double lftp_up =
          seconds_of([&] { lftp(server, tls, "put " + (local / "big.bin").string() + " -o " + rbig.string()); });
      bench::expect_digest(rbig, big_digest, "lftp " + proto + " upload of the big file");
      report((proto + " 1 file up").c_str(), up, "lftp", lftp_up, lftp_login, static_cast<double>(big_mib));

      double down = seconds_of([&] { must(ftp.download_no_progress(rbig.string(), lcopy.string()).ok(), "download"); });
      bench::expect_digest(lcopy, big_digest, proto + " download of the big file");
      fs::remove(lcopy);
      double lftp_down = seconds_of([&] { lftp(server, tls, "get " + rbig.string() + " -o " + lcopy.string()); });
      bench::expect_digest(lcopy, big_digest, "lftp " + proto + " download of the big file");
      report((proto + " 1 file down").c_str(), down, "lftp", lftp_down, lftp_login, static_cast<double>(big_mib));
      fs::remove(lcopy);
      fs::remove(rbig);

      const double small_mib = static_cast<double>(small_count) * static_cast<double>(small_size) / (1 << 20);
      double sup = seconds_of([&] {
        for (int i = 0; i < small_count; ++i) {
          const std::string n = "f" + std::to_string(i);
          must(ftp.upload_no_progress((local / "small" / n).string(), (remote.path() / "small" / n).string()).ok(),
               "small upload");
        }
      });
      bench::expect_same_tree(local / "small", remote.path() / "small", proto + " small files up");
      empty_folder(remote.path() / "small");
      double lftp_sup = seconds_of([&] {
        lftp(server, tls, "mput -O " + (remote.path() / "small").string() + " " + (local / "small").string() + "/*");
      });
      bench::expect_same_tree(local / "small", remote.path() / "small", "lftp " + proto + " mput");
      report((proto + " small files up").c_str(), sup, "lftp", lftp_sup, lftp_login, small_mib);
      if (!tls) {
        plain_lftp_sup = lftp_sup;
        plain_lftp_login = lftp_login;
      }

      const fs::path sdown_dir = local / "small-down";
      fs::create_directories(sdown_dir);
      double sdown = seconds_of([&] {
        for (int i = 0; i < small_count; ++i) {
          const std::string n = "f" + std::to_string(i);
          must(ftp.download_no_progress((remote.path() / "small" / n).string(), (sdown_dir / n).string()).ok(),
               "small download");
        }
      });
      bench::expect_same_tree(local / "small", sdown_dir, proto + " small files down");
      fs::remove_all(sdown_dir);
      fs::create_directories(sdown_dir);
      if (tls) {
        double login = 1e9;
        for (int i = 0; i < 3; ++i)
          login = std::min(login, seconds_of([&] { ftplib_tls(server, remote.path() / "small", ""); }));
        const double theirs = seconds_of([&] { ftplib_tls(server, remote.path() / "small", sdown_dir.string()); });
        bench::expect_same_tree(local / "small", sdown_dir, "ftplib " + proto + " RETR of each file");
        report((proto + " small files down").c_str(), sdown, "ftplib", theirs, login, small_mib);
      } else {
        const double theirs = seconds_of([&] {
          lftp(server, tls, "mget -O " + sdown_dir.string() + " " + (remote.path() / "small").string() + "/*");
        });
        bench::expect_same_tree(local / "small", sdown_dir, "lftp " + proto + " mget");
        report((proto + " small files down").c_str(), sdown, "lftp", theirs, lftp_login, small_mib);
      }
      fs::remove_all(sdown_dir);
      empty_folder(remote.path() / "small");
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
      bench::expect_same_tree(local / "small", target, "the queued folder upload");
      q.call("disconnect", {{"sessionId", q.session}});
      const fs::path mirrored = remote.path() / "mirrored";
      const double lftp_mirror = seconds_of([&] {
        lftp(server, false, "mirror -R --parallel=4 " + (local / "small").string() + " " + mirrored.string(), 4);
      });
      bench::expect_same_tree(local / "small", mirrored, "lftp mirror -R -P4");
      report("ftp small files up, queue folder job", queued, "lftp", plain_lftp_sup, plain_lftp_login, small_mib);
      report("  the same vs lftp mirror -R -P4", queued, "lftp", lftp_mirror, plain_lftp_login, small_mib);
      fs::remove_all(target);
      fs::remove_all(mirrored);
    }

    // Single-file downloads, back to back with lftp, several rounds, over
    // plain FTP and explicit TLS (one run of each alone varies by half).
    for (bool tls : {false, true}) {
      if (rounds <= 0) break;
      const std::string proto = tls ? "ftps" : "ftp";
      auto t = connect_ftp_with(server.config(tls ? ProtocolKind::Ftps : ProtocolKind::Ftp), options);
      must(t.ok(), "connect " + proto);
      const std::string rbig = (remote.path() / "big.bin").string();
      const fs::path lcopy = local / "big.copy";
      must(t.value()->upload_no_progress((local / "big.bin").string(), rbig).ok(), "upload");
      bench::expect_digest(rbig, big_digest, proto + " upload of the big file");
      double lftp_login = 1e9;
      for (int i = 0; i < 3; ++i)
        lftp_login = std::min(lftp_login, seconds_of([&] { lftp(server, tls, "cd " + remote.path().string()); }));
      std::vector<double> ours, theirs;
      for (int i = 0; i < rounds; ++i) {
        ours.push_back(
            seconds_of([&] { must(t.value()->download_no_progress(rbig, lcopy.string()).ok(), "download"); }));
        bench::expect_digest(lcopy, big_digest, proto + " download of the big file");
        fs::remove(lcopy);
        theirs.push_back(seconds_of([&] { lftp(server, tls, "get " + rbig + " -o " + lcopy.string()); }));
        bench::expect_digest(lcopy, big_digest, "lftp " + proto + " download of the big file");
        fs::remove(lcopy);
      }
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      report((proto + " 1 file down, median of " + std::to_string(rounds)).c_str(), ours[ours.size() / 2], "lftp",
             theirs[theirs.size() / 2], lftp_login, static_cast<double>(big_mib));
      fs::remove(rbig);
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("every copy compared with its source: all identical\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_bench: %s\n", e.what());
    return 1;
  }
}
