// SFTP throughput and listing benchmark against one local OpenSSH sshd.
//
// Prints, for one run on one server:
//  1. loopback download and upload of one file on tmpfs: SftpTransport
//     against a bare libssh2 loop with the same 512 KiB buffer (the cost of
//     our layers) and against OpenSSH's sftp client;
//  2. the same through a TCP proxy that delays every chunk by a fixed time
//     each way (no bandwidth cap): SftpTransport against OpenSSH's sftp;
//  3. listing a folder of many entries: SftpTransport against `sftp ls -l`.
// Each figure is the best of the repetitions (the median beside it); CPU is
// this process's user+system time (or the sftp child's) during the run.
// Our sessions are connected before the clock starts while each sftp run
// starts and logs in: sftp is shown with that start and login (an empty
// batch, timed alone) and without it, and the ratio both ways.
// Every copy timed is compared with its source (SHA-256) and every listing
// with the folder (names and sizes); one that differs fails the benchmark.
//
//   sftp_bench [--size-mib N] [--latency-size-mib N] [--reps N]
//              [--delays 10,25] [--entries N] [--ciphers LIST] [--macs LIST]
//
// --ciphers / --macs set libssh2's method preference for our sessions and
// the bare loop ("-" keeps libssh2's default order).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy_check.h"
#include "net/tcp_connect.h"
#include "sftp/sftp_transport.h"
#include "sftp_tools.h"
#include "ssh/host_keys.h"
#include "ssh/ssh_auth.h"
#include "ssh/ssh_connect.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"

namespace fs = std::filesystem;
using namespace wendrel;
using namespace wendrel::test;

namespace {

struct Options {
  std::uint64_t size_mib = 1024;
  std::uint64_t latency_size_mib = 256;
  int reps = 3;
  std::vector<int> delays = {10, 25};
  int entries = 10000;
  std::string ciphers = "-";
  std::string macs = "-";
};

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpu_s(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

struct Figure {
  std::vector<Sample> samples;
  Sample best() const {
    return *std::min_element(samples.begin(), samples.end(),
                             [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
  }
  double median_wall() const {
    std::vector<double> w;
    for (const auto& s : samples) w.push_back(s.wall);
    std::sort(w.begin(), w.end());
    return w[w.size() / 2];
  }
};

// Times f, with the CPU time of this process (or of its children).
Sample measure(const std::function<void()>& f, bool children = false) {
  const int who = children ? RUSAGE_CHILDREN : RUSAGE_SELF;
  const double c0 = cpu_s(who), t0 = now_s();
  f();
  return Sample{now_s() - t0, cpu_s(who) - c0};
}

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + format_core_error(r.error()));
  return std::move(r).value();
}

void must(Status s, const std::string& what) {
  if (!s) throw std::runtime_error(what + ": " + format_core_error(s.error()));
}

// One SSH session logged in as the test user, with the chosen method
// preference set before the handshake.
std::shared_ptr<SshSession> open_session(const SftpFixture& fx, const Options& o, std::uint16_t port) {
  const ConnectConfig c = fx.config(port);
  auto session = must(SshSession::create(must(tcp_connect(c.host, c.port), "tcp_connect")), "session");
  session->call([&](LIBSSH2_SESSION* s) {
    if (o.ciphers != "-") {
      libssh2_session_method_pref(s, LIBSSH2_METHOD_CRYPT_CS, o.ciphers.c_str());
      libssh2_session_method_pref(s, LIBSSH2_METHOD_CRYPT_SC, o.ciphers.c_str());
    }
    if (o.macs != "-") {
      libssh2_session_method_pref(s, LIBSSH2_METHOD_MAC_CS, o.macs.c_str());
      libssh2_session_method_pref(s, LIBSSH2_METHOD_MAC_SC, o.macs.c_str());
    }
    return 0;
  });
  must(ssh_handshake(*session), "handshake");
  must(verify_host_key(*session, c.host, c.port, c.trust), "host key");
  must(authenticate(*session, c.user, c.credential), "authenticate");
  return session;
}

std::unique_ptr<SftpTransport> open_ours(const SftpFixture& fx, const Options& o, std::uint16_t port = 0) {
  return must(SftpTransport::start(open_session(fx, o, port)), "sftp start");
}

std::string methods_of(SshSession& s) {
  return s.call([](LIBSSH2_SESSION* h) {
    return std::string(libssh2_session_methods(h, LIBSSH2_METHOD_CRYPT_SC)) + " + " +
           libssh2_session_methods(h, LIBSSH2_METHOD_MAC_SC);
  });
}

// The bare loop: libssh2 in blocking mode, one 512 KiB buffer, each read
// written whole before the next.
constexpr size_t kBareBuffer = 524288;

void bare_download(SshSession& s, const std::string& remote, const std::string& local) {
  LIBSSH2_SESSION* h = s.raw();
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(h);
  must(sftp != nullptr, "bare sftp init");
  LIBSSH2_SFTP_HANDLE* f = libssh2_sftp_open(sftp, remote.c_str(), LIBSSH2_FXF_READ, 0);
  must(f != nullptr, "bare open");
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buf(kBareBuffer);
  for (;;) {
    const ssize_t n = libssh2_sftp_read(f, buf.data(), buf.size());
    must(n >= 0, "bare read");
    if (n == 0) break;
    must(::write(fd, buf.data(), static_cast<size_t>(n)) == n, "bare local write");
  }
  ::close(fd);
  libssh2_sftp_close(f);
  libssh2_sftp_shutdown(sftp);
}

void bare_upload(SshSession& s, const std::string& local, const std::string& remote) {
  LIBSSH2_SESSION* h = s.raw();
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(h);
  must(sftp != nullptr, "bare sftp init");
  LIBSSH2_SFTP_HANDLE* f =
      libssh2_sftp_open(sftp, remote.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
  must(f != nullptr, "bare open");
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(kBareBuffer);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    must(n >= 0, "bare local read");
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = libssh2_sftp_write(f, buf.data() + off, static_cast<size_t>(n - off));
      must(w >= 0, "bare write");
      off += w;
    }
  }
  ::close(fd);
  libssh2_sftp_close(f);
  libssh2_sftp_shutdown(sftp);
}

// OpenSSH's sftp client with its defaults, one batch command; its output.
std::string openssh_sftp(const SftpFixture& fx, std::uint16_t port, const std::string& command, const TempDir& work) {
  std::string out;
  bench::openssh_sftp(fx, port, command, work.path(), &out);
  return out;
}

void make_file(const std::string& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  must(fd >= 0, "create " + path);
  std::vector<char> buf(1 << 20);
  std::uint32_t x = 12345;
  for (auto& c : buf) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (std::uint64_t left = bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
    must(::write(fd, buf.data(), n) == static_cast<ssize_t>(n), "write " + path);
    left -= n;
    buf[0] = static_cast<char>(buf[0] + 1);
  }
  ::close(fd);
  give_to_test_user(path);
}

double mbps(std::uint64_t bytes, double s) { return static_cast<double>(bytes) / s / 1e6; }

void print_row(const char* name, std::uint64_t bytes, const Figure& f) {
  const Sample b = f.best();
  if (b.cpu < 0) {  // a figure worked out from others: no CPU time of its own
    std::printf("  %-26s %8.1f MB/s  (%6.2f s, median %6.2f s)\n", name, mbps(bytes, b.wall), b.wall, f.median_wall());
    return;
  }
  std::printf("  %-26s %8.1f MB/s  (%6.2f s, median %6.2f s, cpu %5.2f s = %3.0f%% of wall)\n", name,
              mbps(bytes, b.wall), b.wall, f.median_wall(), b.cpu, 100.0 * b.cpu / b.wall);
}

// The speed of ours relative to another (above 1: ours is faster).
void print_ratio(const char* what, const Figure& ours, const Figure& other) {
  std::printf("  %-26s %8.2f\n", what, other.best().wall / ours.best().wall);
}

// A folder on tmpfs owned by the test user, removed afterwards.
struct ShmDir {
  ShmDir() {
    std::string tmpl = "/dev/shm/wendrel-bench-XXXXXX";
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path = tmpl;
    ::chmod(path.c_str(), 0755);
    give_to_test_user(path);
  }
  ~ShmDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--size-mib") o.size_mib = std::stoull(v);
    else if (k == "--latency-size-mib") o.latency_size_mib = std::stoull(v);
    else if (k == "--reps") o.reps = std::max(1, std::stoi(v));
    else if (k == "--entries") o.entries = std::stoi(v);
    else if (k == "--ciphers") o.ciphers = v;
    else if (k == "--macs") o.macs = v;
    else if (k == "--delays") {
      o.delays.clear();
      for (size_t p = 0; p < v.size();) {
        const size_t q = v.find(',', p);
        const std::string item = v.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (!item.empty() && std::stoi(item) > 0) o.delays.push_back(std::stoi(item));
        p = q == std::string::npos ? v.size() : q + 1;
      }
    } else throw std::runtime_error("unknown option " + k);
  }
  return o;
}

// On tmpfs: a source file of `bytes` on each side, and the names their copies take.
struct ShmFiles {
  explicit ShmFiles(std::uint64_t bytes) {
    make_file(remote_src, bytes);
    make_file(local_src, bytes);
  }
  ShmDir shm;
  const std::string remote_src = (shm.path / "remote-src").string();
  const std::string local_src = (shm.path / "local-src").string();
  const std::string local_dst = (shm.path / "local-dst").string();
  const std::string remote_dst = (shm.path / "remote-dst").string();
};

// sftp's start and login alone: an empty batch, best of three.
double sftp_login(const SftpFixture& fx, std::uint16_t port, const TempDir& work) {
  Figure login;
  for (int r = 0; r < 3; ++r) login.samples.push_back(measure([&] { openssh_sftp(fx, port, "pwd", work); }, true));
  return login.best().wall;
}

// The figure with its start and login taken off each run.
Figure less_login(const Figure& f, double login) {
  Figure out;
  for (const auto& s : f.samples) out.samples.push_back(Sample{std::max(1e-6, s.wall - login), -1});
  return out;
}

// OpenSSH sftp's row as run and without its start and login, and our ratio
// to both.
void print_sftp(std::uint64_t bytes, const Figure& ours, const Figure& sftp, double login) {
  const Figure bare = less_login(sftp, login);
  print_row("OpenSSH sftp", bytes, sftp);
  char name[64];
  std::snprintf(name, sizeof name, "  less its login %.0f ms", login * 1e3);
  print_row(name, bytes, bare);
  print_ratio("ours / OpenSSH sftp", ours, sftp);
  print_ratio("  against it less login", ours, bare);
}

void loopback(const SftpFixture& fx, const Options& o, const TempDir& work) {
  const std::uint64_t bytes = o.size_mib << 20;
  const ShmFiles files(bytes);
  const std::string down_src = bench::file_digest(files.remote_src), up_src = bench::file_digest(files.local_src);
  const auto downloaded = [&](const char* who) {
    bench::expect_digest(files.local_dst, down_src, std::string(who) + " download");
    fs::remove(files.local_dst);
  };
  const auto uploaded = [&](const char* who) {
    bench::expect_digest(files.remote_dst, up_src, std::string(who) + " upload");
    fs::remove(files.remote_dst);
  };

  auto ours = open_ours(fx, o);
  auto bare = open_session(fx, o, 0);
  std::printf("\n1. loopback, %llu MiB on tmpfs (ours and bare: %s; OpenSSH sftp: its defaults)\n",
              static_cast<unsigned long long>(o.size_mib), methods_of(ours->session()).c_str());
  Figure od, bd, sd, ou, bu, su;
  for (int r = 0; r < o.reps; ++r) {
    od.samples.push_back(
        measure([&] { must(ours->download_no_progress(files.remote_src, files.local_dst), "download"); }));
    downloaded("SftpTransport");
    bd.samples.push_back(measure([&] { bare_download(*bare, files.remote_src, files.local_dst); }));
    downloaded("bare libssh2");
    sd.samples.push_back(measure(
        [&] { openssh_sftp(fx, fx.sshd.port(), "get " + files.remote_src + " " + files.local_dst, work); }, true));
    downloaded("OpenSSH sftp");
    ou.samples.push_back(measure([&] { must(ours->upload_no_progress(files.local_src, files.remote_dst), "upload"); }));
    uploaded("SftpTransport");
    bu.samples.push_back(measure([&] { bare_upload(*bare, files.local_src, files.remote_dst); }));
    uploaded("bare libssh2");
    su.samples.push_back(measure(
        [&] { openssh_sftp(fx, fx.sshd.port(), "put " + files.local_src + " " + files.remote_dst, work); }, true));
    uploaded("OpenSSH sftp");
  }
  const double login = sftp_login(fx, fx.sshd.port(), work);
  std::printf(" download\n");
  print_row("SftpTransport", bytes, od);
  print_row("bare libssh2 loop", bytes, bd);
  print_ratio("ours / bare", od, bd);
  print_sftp(bytes, od, sd, login);
  std::printf(" upload\n");
  print_row("SftpTransport", bytes, ou);
  print_row("bare libssh2 loop", bytes, bu);
  print_ratio("ours / bare", ou, bu);
  print_sftp(bytes, ou, su, login);
}

void latency(const SftpFixture& fx, const Options& o, const TempDir& work) {
  const std::uint64_t bytes = o.latency_size_mib << 20;
  const ShmFiles files(bytes);
  const std::string down_src = bench::file_digest(files.remote_src), up_src = bench::file_digest(files.local_src);
  for (int delay : o.delays) {
    TcpProxy proxy(fx.sshd.host(), fx.sshd.port());
    proxy.set_delay_ms(delay);
    auto ours = open_ours(fx, o, proxy.port());
    std::printf("\n2. through the proxy, %d ms each way, %llu MiB\n", delay,
                static_cast<unsigned long long>(o.latency_size_mib));
    Figure od, sd, ou, su;
    od.samples.push_back(
        measure([&] { must(ours->download_no_progress(files.remote_src, files.local_dst), "download"); }));
    bench::expect_digest(files.local_dst, down_src, "SftpTransport download");
    fs::remove(files.local_dst);
    sd.samples.push_back(measure(
        [&] { openssh_sftp(fx, proxy.port(), "get " + files.remote_src + " " + files.local_dst, work); }, true));
    bench::expect_digest(files.local_dst, down_src, "OpenSSH sftp download");
    fs::remove(files.local_dst);
    ou.samples.push_back(measure([&] { must(ours->upload_no_progress(files.local_src, files.remote_dst), "upload"); }));
    bench::expect_digest(files.remote_dst, up_src, "SftpTransport upload");
    fs::remove(files.remote_dst);
    su.samples.push_back(measure(
        [&] { openssh_sftp(fx, proxy.port(), "put " + files.local_src + " " + files.remote_dst, work); }, true));
    bench::expect_digest(files.remote_dst, up_src, "OpenSSH sftp upload");
    fs::remove(files.remote_dst);
    const double login = sftp_login(fx, proxy.port(), work);
    std::printf(" download\n");
    print_row("SftpTransport", bytes, od);
    print_sftp(bytes, od, sd, login);
    std::printf(" upload\n");
    print_row("SftpTransport", bytes, ou);
    print_sftp(bytes, ou, su, login);
  }
}

void listing(const SftpFixture& fx, const Options& o, const TempDir& work) {
  const std::string folder = fx.path("many");
  fx.make_dir("many");
  const TestUser& u = test_user();
  // Sizes vary, so a listing that mixes up entries shows.
  const std::string filler(97, 'x');
  for (int i = 0; i < o.entries; ++i) {
    const std::string p = folder + "/entry-" + std::to_string(i) + ".txt";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    must(fd >= 0, "create entry");
    const std::size_t n = static_cast<std::size_t>(i % 97);
    must(::write(fd, filler.data(), n) == static_cast<ssize_t>(n), "fill entry");
    (void)::fchown(fd, u.uid, u.gid);
    ::close(fd);
  }
  const bench::Listing want = bench::folder_listing(folder);
  auto ours = open_ours(fx, o);
  // sftp runs as a process of its own: its login is timed with an empty
  // batch and taken off.
  Figure ol, sl, login;
  for (int r = 0; r < std::max(o.reps, 5); ++r) {
    std::vector<FileEntry> entries;
    ol.samples.push_back(measure([&] { entries = must(ours->list(folder), "list"); }));
    bench::Listing got;
    for (const auto& e : entries) got[e.name + (e.is_dir ? "/" : "")] = e.is_dir ? 0 : e.size;
    bench::expect_same_listing(want, got, "SftpTransport::list");
    std::string out;
    sl.samples.push_back(measure([&] { out = openssh_sftp(fx, fx.sshd.port(), "ls -l " + folder, work); }, true));
    bench::expect_same_listing(want, bench::parse_ls_l(out), "sftp ls -l");
    login.samples.push_back(measure([&] { openssh_sftp(fx, fx.sshd.port(), "pwd", work); }, true));
  }
  Figure sls;
  sls.samples.push_back(Sample{std::max(1e-6, sl.best().wall - login.best().wall), 0});
  std::printf("\n3. listing %d entries (names and sizes checked)\n", o.entries);
  std::printf("  %-26s %8.1f ms  (median %6.1f ms)\n", "SftpTransport::list", ol.best().wall * 1e3,
              ol.median_wall() * 1e3);
  std::printf("  %-26s %8.1f ms  (%.1f ms with its login of %.1f ms)\n", "OpenSSH sftp ls -l", sls.best().wall * 1e3,
              sl.best().wall * 1e3, login.best().wall * 1e3);
  print_ratio("ours / OpenSSH sftp", ol, sls);
  print_ratio("  against it with login", ol, sl);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    SftpFixture fx;
    TempDir work("wendrel-bench");
    std::printf("sftp bench: one sshd on %s:%u; figures are the best of %d run(s)\n", fx.sshd.host().c_str(),
                fx.sshd.port(), o.reps);
    if (o.size_mib > 0) loopback(fx, o, work);
    if (o.latency_size_mib > 0 && !o.delays.empty()) latency(fx, o, work);
    if (o.entries > 0) listing(fx, o, work);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sftp_bench: %s\n", e.what());
    return 1;
  }
}
