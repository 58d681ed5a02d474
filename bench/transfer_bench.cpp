// The transfer queue end to end against one local sshd, files on tmpfs:
//  1. one big file up and down through enqueue (dispatcher, worker with its
//     own connection, progress callbacks, xfer events) against the core's
//     single SftpTransport transfer of the same file in the same run;
//  2. many small files in folders, up and down with max_parallel 4, queued
//     as one job per folder and as one job for the parent folder, against
//     OpenSSH's `sftp -r` (and lftp / rclone with 4 transfers when installed);
//  3. a download paced at a speed limit, with its time against the ideal.
// Prints figures and ratios; the peers' rows also with their start and
// login (timed alone) taken off, as our session is connected before the
// clock starts. Every copy timed, ours and the peers', is compared with its
// source (SHA-256 of each file, names and sizes of each tree); one that
// differs fails the benchmark. It never fails on a time.
//
//   transfer_bench [--size-mib N] [--files N] [--file-kib N] [--folders N]
//                  [--paced-mib N] [--paced-kbs N]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy_check.h"
#include "queue_driver.h"
#include "sftp_tools.h"
#include "support/sftp_fixture.h"

namespace fs = std::filesystem;
using namespace wendrel;
using namespace wendrel::test;
using namespace wendrel::bench;
using nlohmann::json;

namespace {

// main makes a fixture, a queue and one connected session, then runs its three parts in order, and
// all of them share that session. Each part writes its source files, times a copy through the
// queue or a peer, and compares the copy before the next step reads it, since a download takes
// what the upload before it left on the server. Source making, digests and comparisons stay
// outside the timed calls. An exception from any step leaves the remaining parts unrun and makes
// the exit status 1.
struct Options {
  std::uint64_t size_mib = 1024;
  int files = 2000;
  int file_kib = 16;
  int folders = 20;
  std::uint64_t paced_mib = 5;
  // KiB per second, not thousands of bytes: main multiplies it by 1024 to work out the ideal time.
  std::uint64_t paced_kbs = 1000;
};

// Options come in pairs of name and value, so the loop steps by two. An unknown name throws, as
// does a value that std::stoi or std::stoull can't read, and main turns either into exit status 1.
// folders is raised to at least 1 because main divides by it when it spreads the files.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--size-mib") o.size_mib = std::stoull(v);
    else if (k == "--files") o.files = std::stoi(v);
    else if (k == "--file-kib") o.file_kib = std::stoi(v);
    else if (k == "--folders") o.folders = std::max(1, std::stoi(v));
    else if (k == "--paced-mib") o.paced_mib = std::stoull(v);
    else if (k == "--paced-kbs") o.paced_kbs = std::stoull(v);
    else throw std::runtime_error("unknown option " + k);
  }
  return o;
}

// Writes a file whose bytes depend only on its size and seed, so a run can be repeated with the
// same data. At most 1 MiB is generated and then written over and over: 2.5 MiB goes out as 1, 1
// and 0.5 MiB. With zero bytes the block is empty, the write loop is skipped and an empty file is
// left.
void make_file(const fs::path& p, std::uint64_t bytes, std::uint32_t seed) {
  std::string block(std::min<std::uint64_t>(bytes, 1 << 20), '\0');
  // The arithmetic wraps at 32 bits by design. The multiplier is odd, so different seeds give
  // different starting states.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : block) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte of the state, because the low bits of such a generator repeat after a
    // short cycle.
    c = static_cast<char>(x >> 24);
  }
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("create " + p.string());
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("write " + p.string());
    left -= n;
    // Changes one byte between writes, so neighbouring blocks differ and a copy with two of them
    // swapped gets another digest.
    block[0] = static_cast<char>(block[0] + 1);
  }
  std::fclose(f);
}

// The time covers lftp's start, login and copy; row takes the login off later. local and remote
// keep their places in both directions, and upload decides which is named first, as mirror expects
// the source before the target.
double lftp_mirror(const SftpFixture& fx, bool upload, const std::string& local, const std::string& remote) {
  std::string ssh = "ssh -a -x";
  for (auto& o : ssh_options(fx)) ssh += " " + o;
  const std::string mirror =
      std::string("mirror --parallel=4 ") + (upload ? "-R " + local + " " + remote : remote + " " + local);
  std::string out;
  return seconds([&] {
    // lftp starts the ssh command given here, so it logs in with the fixture's key. The comma
    // after the user name gives an empty password, which keeps lftp from asking for one.
    if (run_command({"lftp", "-e", "set sftp:connect-program \"" + ssh + "\"; " + mirror + "; bye", "-u",
                     test_user().name + ",", "-p", std::to_string(fx.sshd.port()), "sftp://127.0.0.1"},
                    &out) != 0)
      throw std::runtime_error("lftp: " + out);
  });
}

// The remote is described in full in the argument itself, so no rclone configuration is needed and
// /dev/null stands in for the file. Four transfers match the queue's max_parallel, and upload
// swaps source and target.
double rclone_copy(const SftpFixture& fx, bool upload, const std::string& local, const std::string& remote) {
  const std::string r = ":sftp,host=127.0.0.1,port=" + std::to_string(fx.sshd.port()) + ",user=" + test_user().name +
                        ",key_file=" + fx.key.string() + ":" + remote;
  std::string out;
  return seconds([&] {
    if (run_command(
            {"rclone", "copy", "--config", "/dev/null", "--transfers", "4", upload ? local : r, upload ? r : local},
            &out) != 0)
      throw std::runtime_error("rclone: " + out);
  });
}

// lftp's start and login alone (cd makes it connect), best of three.
double lftp_login(const SftpFixture& fx) {
  std::string ssh = "ssh -a -x";
  for (auto& o : ssh_options(fx)) ssh += " " + o;
  // Starts above any real time, so the first run replaces it. The lowest of the three is kept, as
  // other load on the machine can only add to a login.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::string out;
    best = std::min(
        best, seconds([&] {
          if (run_command({"lftp", "-e", "set sftp:connect-program \"" + ssh + "\"; cd " + fx.path("") + "; bye", "-u",
                           test_user().name + ",", "-p", std::to_string(fx.sshd.port()), "sftp://127.0.0.1"},
                          &out) != 0)
            throw std::runtime_error("lftp: " + out);
        }));
  }
  return best;
}

// rclone's start and login with one listing of an empty folder, best of three.
double rclone_login(const SftpFixture& fx) {
  fx.make_dir("empty");
  const std::string r = ":sftp,host=127.0.0.1,port=" + std::to_string(fx.sshd.port()) + ",user=" + test_user().name +
                        ",key_file=" + fx.key.string() + ":" + fx.path("empty");
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::string out;
    best = std::min(best, seconds([&] {
                      if (run_command({"rclone", "lsf", "--config", "/dev/null", r}, &out) != 0)
                        throw std::runtime_error("rclone: " + out);
                    }));
  }
  return best;
}

// Both ratios are the peer's time over ours, so above 1 means the queue was faster. With ours 2 s,
// the peer 3 s and its login 0.5 s, it prints 1.50 and, in brackets, 1.25.
void row(const char* what, double ours, const char* other_name, double other, double login) {
  // Keeps the bare time above zero when a short run takes no longer than the login measured on its
  // own.
  const double bare = std::max(1e-6, other - login);
  std::printf("  %-40s ours %7.2f s   %-10s %7.2f s (%7.2f s less its login %.3f s)   ratio other/ours %.2f (%.2f)\n",
              what, ours, other_name, other, bare, login, other / ours, bare / ours);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    ::setenv("TMPDIR", "/dev/shm", 1);  // files, home and the server's folder on tmpfs
    // Locals are destroyed in reverse order, so the queue goes before the local folder and the
    // server it works with.
    SftpFixture fx;
    TempDir local{"wendrel-xfer-bench"};
    Queue q;
    q.call("set_max_parallel", {{"n", 4}});
    // Connects before anything is timed. The server's own ed25519 fingerprint is passed along as
    // the one to trust, and login is by key, with the password left empty.
    json reply = q.call("connect_session", {{"form",
                                             {{"protocol", "sftp"},
                                              {"host", "127.0.0.1"},
                                              {"port", fx.sshd.port()},
                                              {"username", test_user().name},
                                              {"password", ""},
                                              {"auth_mode", "key"},
                                              {"key_path", fx.key.string()}}},
                                            {"trustFingerprint", fx.sshd.fingerprint("ed25519")}});
    q.session = reply.at("session_id").get<std::uint32_t>();

    // 1. One big file.
    const std::uint64_t bytes = o.size_mib << 20;
    const fs::path big = local / "big.bin";
    make_file(big, bytes, 1);
    // The core's transfers use a connection of their own, also opened before the clock starts.
    auto core = fx.connect();
    // Returns true at each call, so progress reports never ask the transfer to stop.
    const ProgressFn keep_going = [](std::uint64_t, std::uint64_t) { return true; };
    // Computed once and compared with all four copies of the big file.
    const std::string big_digest = file_digest(big);
    const double core_up = seconds([&] {
      if (!core->upload(big.string(), fx.path("core.bin"), keep_going)) throw std::runtime_error("core upload");
    });
    expect_digest(fx.dir.path() / "core.bin", big_digest, "the core's upload");
    const double core_down = seconds([&] {
      if (!core->download(fx.path("core.bin"), (local / "core-back.bin").string(), keep_going))
        throw std::runtime_error("core download");
    });
    expect_digest(local / "core-back.bin", big_digest, "the core's download");
    // Both copies are dropped before the queue's turn, because tmpfs keeps them in memory. At most
    // the source, one server copy and one download exist together: 3 GiB at the default size.
    fs::remove(local / "core-back.bin");
    fs::remove(fx.dir.path() / "core.bin");
    // Each pair is local path, then remote path, in both directions. The first flag is true for an
    // upload, the second for folder jobs.
    const double queue_up = q.run({{big.string(), fx.path("queue.bin")}}, true, false);
    expect_digest(fx.dir.path() / "queue.bin", big_digest, "the queue's upload");
    const double queue_down = q.run({{(local / "queue-back.bin").string(), fx.path("queue.bin")}}, false, false);
    expect_digest(local / "queue-back.bin", big_digest, "the queue's download");
    fs::remove(local / "queue-back.bin");
    fs::remove(fx.dir.path() / "queue.bin");
    const double mib = static_cast<double>(o.size_mib);
    std::printf("One file of %llu MiB (loopback, tmpfs):\n", static_cast<unsigned long long>(o.size_mib));
    std::printf("  upload:   queue %7.2f s (%7.1f MiB/s)   core alone %7.2f s (%7.1f MiB/s)   queue/core time %.2f\n",
                queue_up, mib / queue_up, core_up, mib / core_up, queue_up / core_up);
    std::printf("  download: queue %7.2f s (%7.1f MiB/s)   core alone %7.2f s (%7.1f MiB/s)   queue/core time %.2f\n",
                queue_down, mib / queue_down, core_down, mib / core_down, queue_down / core_down);
    fs::remove(big);
    core.reset();

    // 2. Many small files in folders.
    const fs::path tree = local / "small";
    // File i goes to folder i modulo folders, so with 20 folders file 45 becomes d5/f45 and 2000
    // files make 100 in each. folder_jobs names every folder from d0 up, which needs at least as
    // many files as folders. The index is also the seed, so files of equal size still differ in
    // content.
    for (int i = 0; i < o.files; ++i)
      make_file(tree / ("d" + std::to_string(i % o.folders)) / ("f" + std::to_string(i)),
                static_cast<std::uint64_t>(o.file_kib) << 10, static_cast<std::uint32_t>(i));
    fx.make_dir("r");
    // Pairs folder dN under l with dN under r. The same list serves uploads and downloads, as only
    // the flag given to q.run sets the direction.
    auto folder_jobs = [&](const fs::path& l, const std::string& r) {
      std::vector<std::pair<std::string, std::string>> jobs;
      for (int d = 0; d < o.folders; ++d)
        jobs.push_back({(l / ("d" + std::to_string(d))).string(), r + "/d" + std::to_string(d)});
      return jobs;
    };
    std::printf("%d files of %d KiB in %d folders, max_parallel 4:\n", o.files, o.file_kib, o.folders);
    fx.make_dir("r/jobs");
    // The server's folder as this process sees it on disk, used to compare uploads directly;
    // fx.path gives the names used in requests to the server.
    const fs::path remote = fx.dir.path();
    const double jobs_up = q.run(folder_jobs(tree, fx.path("r/jobs")), true, true);
    expect_same_tree(tree, remote / "r/jobs", "the queue's folder jobs up");
    const double jobs_down = q.run(folder_jobs(local / "back-jobs", fx.path("r/jobs")), false, true);
    expect_same_tree(tree, local / "back-jobs", "the queue's folder jobs down");
    // The parent job copies the contents of tree to r/one itself, so the result has the same
    // layout as r/jobs and can be compared with the same source.
    const double one_up = q.run({{tree.string(), fx.path("r/one")}}, true, true);
    expect_same_tree(tree, remote / "r/one", "the queue's parent job up");
    const double one_down = q.run({{(local / "back-one").string(), fx.path("r/one")}}, false, true);
    expect_same_tree(tree, local / "back-one", "the queue's parent job down");

    TempDir work{"wendrel-xfer-bench-sftp"};
    double sftp_login = 1e9;
    // pwd moves no file data, so its time is that of starting sftp and logging in.
    for (int i = 0; i < 3; ++i) sftp_login = std::min(sftp_login, openssh_sftp(fx, fx.sshd.port(), "pwd", work.path()));
    // r/sftp must not exist yet: sftp would put the tree inside an existing folder, as
    // r/sftp/small, and the comparison would fail. The same holds for back-sftp in the download
    // below.
    const double sftp_up =
        openssh_sftp(fx, fx.sshd.port(), "put -r " + tree.string() + " " + fx.path("r/sftp"), work.path());
    expect_same_tree(tree, remote / "r/sftp", "sftp put -r");
    const double sftp_down = openssh_sftp(
        fx, fx.sshd.port(), "get -r " + fx.path("r/sftp") + " " + (local / "back-sftp").string(), work.path());
    expect_same_tree(tree, local / "back-sftp", "sftp get -r");
    row("up, one job per folder vs sftp -r", jobs_up, "sftp -r", sftp_up, sftp_login);
    row("up, one job for the parent vs sftp -r", one_up, "sftp -r", sftp_up, sftp_login);
    row("down, one job per folder vs sftp -r", jobs_down, "sftp -r", sftp_down, sftp_login);
    row("down, one job for the parent vs sftp -r", one_down, "sftp -r", sftp_down, sftp_login);
    // A peer that isn't installed just has no rows. Its login is measured first, then each copy is
    // checked before its row is printed.
    if (installed("lftp")) {
      const double login = lftp_login(fx);
      const double up = lftp_mirror(fx, true, tree.string(), fx.path("r/lftp"));
      expect_same_tree(tree, remote / "r/lftp", "lftp mirror -R");
      const double down = lftp_mirror(fx, false, (local / "back-lftp").string(), fx.path("r/lftp"));
      expect_same_tree(tree, local / "back-lftp", "lftp mirror");
      row("up, one job for the parent vs lftp", one_up, "lftp -P4", up, login);
      row("down, one job for the parent vs lftp", one_down, "lftp -P4", down, login);
    }
    if (installed("rclone")) {
      const double login = rclone_login(fx);
      const double up = rclone_copy(fx, true, tree.string(), fx.path("r/rclone"));
      expect_same_tree(tree, remote / "r/rclone", "rclone copy up");
      const double down = rclone_copy(fx, false, (local / "back-rclone").string(), fx.path("r/rclone"));
      expect_same_tree(tree, local / "back-rclone", "rclone copy down");
      row("up, one job for the parent vs rclone", one_up, "rclone -4", up, login);
      row("down, one job for the parent vs rclone", one_down, "rclone -4", down, login);
    }

    // 3. A paced download.
    const std::uint64_t paced = o.paced_mib << 20;
    make_file(fx.dir.path() / "paced.bin", paced, 7);
    // The file was written straight into the server's folder by this process, so it is handed to
    // the account that the session logs in with.
    give_to_test_user(fx.dir.path() / "paced.bin");
    q.call("set_speed_limit", {{"kbs", o.paced_kbs}});
    const double t = q.run({{(local / "paced.bin").string(), fx.path("paced.bin")}}, false, false);
    q.call("set_speed_limit", {{"kbs", 0}});
    expect_same_file(fx.dir.path() / "paced.bin", local / "paced.bin", "the paced download");
    // Bytes over bytes per second: the default 5 MiB at 1000 KiB/s is 5242880 / 1024000 = 5.12 s.
    const double ideal = static_cast<double>(paced) / (static_cast<double>(o.paced_kbs) * 1024.0);
    std::printf("%llu MiB download at %llu KiB/s: %.2f s (the limit alone gives %.2f s; achieved %.0f KiB/s)\n",
                static_cast<unsigned long long>(o.paced_mib), static_cast<unsigned long long>(o.paced_kbs), t, ideal,
                static_cast<double>(paced) / 1024.0 / t);
    // Looked up before the disconnect, so the worker count can still be read through it
    // afterwards.
    auto held = app::get_session(q.h.sessions, q.session);
    q.call("disconnect", {{"sessionId", q.session}});
    // Gives the session's workers time to end before the queue and the server are torn down. It
    // polls up to 5000 times, 2 ms apart, so about 10 s at least, and then goes on whatever the
    // count is.
    for (int i = 0; i < 5000 && held && held->transfers->workers.load() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::printf("every copy compared with its source: all identical\n");
    return 0;
  } catch (const std::exception& e) {
    // A copy that differs, or a run that could not be made; never a time.
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    return 1;
  }
}
