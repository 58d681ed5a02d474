// One large file over SFTP through the whole queue, files on tmpfs, at the
// program's default max_parallel of 2 and at 4 (the file moves in segments
// over up to that many connections):
//  1. loopback download and upload against OpenSSH's `sftp` get/put,
//     rclone's copyto with its defaults, and `lftp -e "pget -n 4"`
//     (download), with the program's peak resident memory while the job
//     runs, for 64 MiB and the full size;
//  2. the same through the rig's TCP proxy with a delay each way;
//  3. at max_parallel 4, a download cut half-way (new connections refused)
//     and resumed, and an upload cut half-way that its segments reconnect
//     through.
// Our session is connected before the clock starts while each peer run
// starts and logs in: each peer is shown with and without that start and
// login (timed alone). Every copy timed, ours and the peers', is compared
// with its source (SHA-256); one that differs fails the benchmark.
// Prints figures, ratios and the load average; never fails on a time.
//
//   segments_bench [--size-mib N] [--proxy-mib N] [--delay-ms N] [--stamps 1]
// --stamps 1 prints the monotonic clock at the start and end of each
// loopback run, so a system-wide `perf record -k CLOCK_MONOTONIC` taken
// beside it can be cut to one run (`perf report --time A,B`).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_harness.h"
#include "copy_check.h"
#include "sftp_tools.h"
#include "support/sftp_fixture.h"
#include "support/tcp_proxy.h"

namespace fs = std::filesystem;
using namespace wendrel;
using namespace wendrel::test;
using namespace wendrel::bench;
using nlohmann::json;

namespace {

struct Options {
  std::uint64_t size_mib = 1024;
  std::uint64_t proxy_mib = 256;
  int delay_ms = 25;
  bool stamps = false;
};

bool g_stamps = false;

// The monotonic clock in seconds, with what starts or ends there.
void stamp(const std::string& what) {
  if (!g_stamps) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::printf("  [stamp %ld.%06ld %s]\n", static_cast<long>(t.tv_sec), t.tv_nsec / 1000, what.c_str());
  std::fflush(stdout);
}

// Runs f between two stamps named what; answers f's answer.
template <class F>
auto stamped(const std::string& what, F&& f) {
  stamp(what + " start");
  auto r = f();
  stamp(what + " end");
  return r;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--size-mib") o.size_mib = std::stoull(v);
    else if (k == "--proxy-mib") o.proxy_mib = std::stoull(v);
    else if (k == "--delay-ms") o.delay_ms = std::stoi(v);
    else if (k == "--stamps") o.stamps = v == "1";
    else throw std::runtime_error("unknown option " + k);
  }
  return o;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The resident set of this process in KiB.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Samples the resident set every 5 ms while f runs; answers the peak in MiB.
double peak_rss_mib(const std::function<void()>& f) {
  std::atomic<bool> stop{false};
  std::atomic<long> peak{rss_kib()};
  std::thread sampler([&] {
    while (!stop.load()) {
      peak.store(std::max(peak.load(), rss_kib()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  f();
  stop.store(true);
  sampler.join();
  return static_cast<double>(peak.load()) / 1024.0;
}

void make_file(const fs::path& p, std::uint64_t bytes, std::uint32_t seed) {
  std::string block(1 << 20, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : block) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("create " + p.string());
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("write " + p.string());
    left -= n;
    block[0] = static_cast<char>(block[0] + 1);
  }
  std::fclose(f);
  give_to_test_user(p);
}

struct Queue {
  app::test_harness::DispatchHarness h;

  json call(const std::string& name, json args) {
    auto a = h.send(name, std::move(args)).get();
    if (!a.ok) throw std::runtime_error(name + ": " + a.value.dump());
    return a.value;
  }
  std::uint32_t connect(const SftpFixture& fx, std::uint16_t port) {
    json reply = call("connect_session", {{"form",
                                           {{"protocol", "sftp"},
                                            {"host", "127.0.0.1"},
                                            {"port", port},
                                            {"username", test_user().name},
                                            {"password", ""},
                                            {"auth_mode", "key"},
                                            {"key_path", fx.key.string()}}},
                                          {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
    return reply.at("session_id").get<std::uint32_t>();
  }
  std::uint64_t enqueue(std::uint32_t s, bool upload, const std::string& local, const std::string& remote,
                        bool resume = false, const std::string& partial = "") {
    json args = {{"sessionId", s}, {"upload", upload}, {"isDir", false},  {"name", "bench"},
                 {"local", local}, {"remote", remote}, {"resume", resume}};
    // A retry continues what its failure claimed.
    if (!partial.empty()) args["partial"] = partial;
    return call("enqueue", args).get<std::uint64_t>();
  }
  // The job's outcome event; on_done gets each progress count meanwhile.
  json wait(std::uint64_t id, const std::function<void(std::uint64_t)>& on_progress = {}) {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(h.shell.mu);
        for (auto& [name, e] : h.shell.events) {
          if (name != "xfer" || e["id"].get<std::uint64_t>() != id) continue;
          const std::string k = e["event"];
          if (k == "progress" && on_progress) on_progress(e["done"].get<std::uint64_t>());
          if (k == "done" || k == "failed" || k == "cancelled") {
            json out = e;
            h.shell.events.clear();
            return out;
          }
        }
        h.shell.events.clear();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  double run(std::uint32_t s, bool upload, const std::string& local, const std::string& remote) {
    return seconds([&] {
      const json e = wait(enqueue(s, upload, local, remote));
      if (e["event"] != "done") throw std::runtime_error("job ended: " + e.dump());
    });
  }
};

std::string lftp_ssh(const SftpFixture& fx) {
  std::string ssh = "ssh -a -x";
  for (auto& o : ssh_options(fx)) ssh += " " + o;
  return ssh;
}

double lftp_pget(const SftpFixture& fx, std::uint16_t port, const std::string& remote, const std::string& local) {
  std::string out;
  return seconds([&] {
    if (run_command(
            {"lftp", "-e",
             "set sftp:connect-program \"" + lftp_ssh(fx) + "\"; pget -n 4 " + remote + " -o " + local + "; bye", "-u",
             test_user().name + ",", "-p", std::to_string(port), "sftp://127.0.0.1"},
            &out) != 0)
      throw std::runtime_error("lftp: " + out);
  });
}

// lftp's start and login alone (cd makes it connect).
double lftp_login(const SftpFixture& fx, std::uint16_t port) {
  std::string out;
  return seconds([&] {
    if (run_command({"lftp", "-e", "set sftp:connect-program \"" + lftp_ssh(fx) + "\"; cd " + fx.path("") + "; bye",
                     "-u", test_user().name + ",", "-p", std::to_string(port), "sftp://127.0.0.1"},
                    &out) != 0)
      throw std::runtime_error("lftp: " + out);
  });
}

// rclone's SFTP back end with its defaults, against port.
std::string rclone_remote(const SftpFixture& fx, std::uint16_t port, const std::string& path) {
  return ":sftp,host=127.0.0.1,port=" + std::to_string(port) + ",user=" + test_user().name +
         ",key_file=" + fx.key.string() + ":" + path;
}

double rclone(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"rclone", "--config", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  return seconds([&] {
    if (run_command(argv, &out) != 0) throw std::runtime_error("rclone: " + out);
  });
}

// Best of three runs of f: a peer's start and login.
double best_of_three(const std::function<double()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, f());
  return best;
}

void ours_row(const std::string& what, double mib, double up, double down, double rss_up, double rss_down) {
  std::printf("  %-30s up %7.2f s (%6.1f MiB/s)  down %7.2f s (%6.1f MiB/s)  peak RSS up %.1f / down %.1f MiB\n",
              what.c_str(), up, mib / up, down, mib / down, rss_up, rss_down);
}

// A peer's time as run and less its start and login, and our speed-up at
// max_parallel 2 and 4 against both (above 1: ours faster).
void peer_row(const std::string& what, double mib, double other, double login, double ours2, double ours4) {
  const double bare = std::max(1e-6, other - login);
  std::printf(
      "  %-30s %7.2f s (%6.1f MiB/s); less its login %.3f s: %7.2f s   speed-up at 2: %.2fx (%.2fx), at 4: "
      "%.2fx (%.2fx)\n",
      what.c_str(), other, mib / other, login, bare, other / ours2, bare / ours2, other / ours4, bare / ours4);
}

// Both directions of one size on one session at max_parallel 2 and 4,
// against sftp, rclone (and lftp).
void compare(Queue& q, std::uint32_t s, const SftpFixture& fx, std::uint16_t port, const fs::path& local,
             std::uint64_t mib, const std::string& label, bool with_lftp) {
  const fs::path src = local / "src.bin";
  make_file(src, mib << 20, 3);
  const std::string digest = file_digest(src);
  TempDir work{"wendrel-seg-bench-sftp"};
  const double m = static_cast<double>(mib);
  std::printf("%llu MiB %s (load %s):\n", static_cast<unsigned long long>(mib), label.c_str(), load_average().c_str());
  double up[2] = {0, 0}, down[2] = {0, 0};
  const int parallel[2] = {2, 4};
  for (int i = 0; i < 2; ++i) {
    const int n = parallel[i];
    const std::string at = " at max_parallel " + std::to_string(n);
    q.call("set_max_parallel", {{"n", n}});
    double rss_up = peak_rss_mib(
        [&] { up[i] = stamped("ours up" + at, [&] { return q.run(s, true, src.string(), fx.path("q.bin")); }); });
    expect_digest(fx.dir.path() / "q.bin", digest, "our upload" + at);
    double rss_down = peak_rss_mib([&] {
      down[i] =
          stamped("ours down" + at, [&] { return q.run(s, false, (local / "q-back.bin").string(), fx.path("q.bin")); });
    });
    expect_digest(local / "q-back.bin", digest, "our download" + at);
    fs::remove(local / "q-back.bin");
    fs::remove(fx.dir.path() / "q.bin");
    ours_row(n == 2 ? "ours, max_parallel 2 (default)" : "ours, max_parallel 4", m, up[i], down[i], rss_up, rss_down);
  }

  const double sftp_login = best_of_three([&] { return openssh_sftp(fx, port, "pwd", work.path()); });
  const double sftp_up = stamped(
      "sftp up", [&] { return openssh_sftp(fx, port, "put " + src.string() + " " + fx.path("s.bin"), work.path()); });
  expect_digest(fx.dir.path() / "s.bin", digest, "sftp put");
  const double sftp_down = stamped("sftp down", [&] {
    return openssh_sftp(fx, port, "get " + fx.path("s.bin") + " " + (local / "s-back.bin").string(), work.path());
  });
  expect_digest(local / "s-back.bin", digest, "sftp get");
  fs::remove(local / "s-back.bin");
  peer_row("upload: sftp put", m, sftp_up, sftp_login, up[0], up[1]);
  peer_row("download: sftp get", m, sftp_down, sftp_login, down[0], down[1]);

  if (installed("rclone")) {
    fx.make_dir("empty");
    const double login = best_of_three([&] { return rclone({"lsf", rclone_remote(fx, port, fx.path("empty"))}); });
    const double r_up = stamped("rclone up", [&] {
      return rclone({"copyto", src.string(), rclone_remote(fx, port, fx.path("r.bin"))});
    });
    expect_digest(fx.dir.path() / "r.bin", digest, "rclone copyto up");
    const double r_down = stamped("rclone down", [&] {
      return rclone({"copyto", rclone_remote(fx, port, fx.path("r.bin")), (local / "r-back.bin").string()});
    });
    expect_digest(local / "r-back.bin", digest, "rclone copyto down");
    fs::remove(local / "r-back.bin");
    fs::remove(fx.dir.path() / "r.bin");
    peer_row("upload: rclone copyto", m, r_up, login, up[0], up[1]);
    peer_row("download: rclone copyto", m, r_down, login, down[0], down[1]);
  }
  if (with_lftp && installed("lftp")) {
    const double login = best_of_three([&] { return lftp_login(fx, port); });
    const double l =
        stamped("lftp down", [&] { return lftp_pget(fx, port, fx.path("s.bin"), (local / "l-back.bin").string()); });
    expect_digest(local / "l-back.bin", digest, "lftp pget -n 4");
    fs::remove(local / "l-back.bin");
    peer_row("download: lftp pget -n 4", m, l, login, down[0], down[1]);
  }
  fs::remove(src);
  fs::remove(fx.dir.path() / "s.bin");
}

// A job cut once it has moved half (refusing reconnects when refuse), then
// resumed when it failed; answers whether both ends hash the same.
bool cut_and_resume(Queue& q, std::uint32_t s, TcpProxy& proxy, bool upload, const fs::path& local_file,
                    const std::string& remote, const fs::path& remote_file, std::uint64_t size, bool refuse) {
  bool cut = false;
  const auto id =
      upload ? q.enqueue(s, true, local_file.string(), remote) : q.enqueue(s, false, local_file.string(), remote);
  json e = q.wait(id, [&](std::uint64_t done) {
    if (cut || done < size / 2) return;
    if (refuse) proxy.set_mode(TcpProxy::Mode::Refuse);
    proxy.cut_all();
    cut = true;
  });
  proxy.set_mode(TcpProxy::Mode::Pass);
  std::printf("  %s cut at half (%s): %s", upload ? "upload" : "download",
              refuse ? "reconnects refused" : "reconnects allowed", e["event"].get<std::string>().c_str());
  if (e["event"] == "failed") {
    e = q.wait(q.enqueue(s, upload, local_file.string(), remote, true, e.value("partial", "")));
    std::printf(", resumed: %s", e["event"].get<std::string>().c_str());
  }
  if (e["event"] != "done")
    throw CopyMismatch(std::string(upload ? "upload" : "download") + " cut at half ended " + e.dump());
  expect_same_file(upload ? local_file : remote_file, upload ? remote_file : local_file,
                   std::string(upload ? "upload" : "download") + " cut at half and resumed");
  std::printf(", SHA-256 identical\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    g_stamps = o.stamps;
    ::setenv("TMPDIR", "/dev/shm", 1);
    SftpFixture fx;
    TempDir local{"wendrel-seg-bench"};
    TcpProxy proxy{"127.0.0.1", fx.sshd.port()};
    Queue q;
    const std::uint32_t direct = q.connect(fx, fx.sshd.port());
    const std::uint32_t through = q.connect(fx, proxy.port());
    std::printf("segments_bench: max_parallel 2 (the default) and 4, files on tmpfs, load at start %s\n",
                load_average().c_str());

    compare(q, direct, fx, fx.sshd.port(), local.path(), 64, "loopback", false);
    compare(q, direct, fx, fx.sshd.port(), local.path(), o.size_mib, "loopback", true);

    proxy.set_delay_ms(o.delay_ms);
    compare(q, through, fx, proxy.port(), local.path(), o.proxy_mib,
            "through the proxy, " + std::to_string(o.delay_ms) + " ms each way", false);
    proxy.set_delay_ms(0);

    q.call("set_max_parallel", {{"n", 4}});
    std::printf("%llu MiB cut and resumed through the proxy at max_parallel 4 (load %s):\n",
                static_cast<unsigned long long>(o.size_mib), load_average().c_str());
    const std::uint64_t size = o.size_mib << 20;
    make_file(fx.dir.path() / "cut.bin", size, 5);
    cut_and_resume(q, through, proxy, false, local.path() / "cut-back.bin", fx.path("cut.bin"),
                   fx.dir.path() / "cut.bin", size, true);
    make_file(local.path() / "cut-up.bin", size, 6);
    cut_and_resume(q, through, proxy, true, local.path() / "cut-up.bin", fx.path("cut-up.bin"),
                   fx.dir.path() / "cut-up.bin", size, false);
    std::printf("load at end %s\n", load_average().c_str());
    for (std::uint32_t s : {direct, through}) q.call("disconnect", {{"sessionId", s}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("every copy compared with its source: all identical\n");
    return 0;
  } catch (const std::exception& e) {
    // A copy that differs, or a run that could not be made; never a time.
    std::fprintf(stderr, "segments_bench: %s\n", e.what());
    return 1;
  }
}
