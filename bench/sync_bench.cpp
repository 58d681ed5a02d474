// Synchronisation benchmark against one local OpenSSH sshd.
//
// Prints:
//  1. the preview (sync_plan, upload, with mirror) of an unchanged tree of
//     --files files in --folders folders, connection included, beside
//     `rclone check --size-only` and `lftp -e "mirror --dry-run"` over the
//     same tree when those tools are installed;
//  2. keep-up latency: the time from writing a file to the "applied" event
//     that reports it, over --changes changes one after another (median,
//     best and worst). A batch closes 600 ms after its latest change, so that
//     is the floor.
// What is timed is checked: the preview of the unchanged tree must hold
// nothing to do, ours and each peer's (rclone check exits 0, lftp's dry run
// lists nothing), and every kept-up file must arrive with its bytes; one that
// does not fails the benchmark with what differed. It never fails on a time.
//
//   sync_bench [--files N] [--folders N] [--reps N] [--changes N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "copy_check.h"
#include "keepup/keep_up.h"
#include "sessions/sessions.h"
#include "support/sftp_fixture.h"
#include "sync/sync_plan.h"

namespace fs = std::filesystem;
using namespace wendrel;
using namespace wendrel::app;

namespace {

struct Options {
  int files = 20000;
  int folders = 400;
  int reps = 3;
  int changes = 50;
};

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool installed(const std::string& tool) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// The lines of lftp mirror's dry run that name something it would do (its
// output also carries ssh's notices). Its `mkdir -p` of the target folder
// itself, which it prints whether or not the folder is there, does nothing.
std::string mirror_commands(const std::string& out, const std::string& target) {
  std::string planned;
  for (const std::string& line : bench::lines_of(out)) {
    if (line.rfind("mkdir -p ", 0) == 0 && line.size() >= target.size() &&
        line.compare(line.size() - target.size(), target.size(), target) == 0)
      continue;
    for (const char* verb : {"put ", "get ", "mkdir ", "rm ", "rmdir ", "chmod ", "mv ", "ln "})
      if (line.rfind(verb, 0) == 0) {
        planned += line + "\n";
        break;
      }
  }
  return planned;
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The same tree on both sides: files spread over folders, equal sizes and times.
void lay_out(const fs::path& local, const fs::path& remote, const Options& o) {
  const test::TestUser& user = test::test_user();
  for (int f = 0; f < o.folders; ++f) {
    const std::string folder = "d" + std::to_string(f);
    for (const fs::path& root : {local, remote}) fs::create_directories(root / folder);
    (void)::lchown((remote / folder).c_str(), user.uid, user.gid);
  }
  for (int i = 0; i < o.files; ++i) {
    const std::string rel = "d" + std::to_string(i % o.folders) + "/f" + std::to_string(i) + ".txt";
    for (const fs::path& root : {local, remote}) {
      test::write_file(root / rel, "content of file " + std::to_string(i));
      set_mtime(root / rel, 1'700'000'000);
    }
    (void)::lchown((remote / rel).c_str(), user.uid, user.gid);
  }
}

std::shared_ptr<Session> add_session(Sessions& sessions, const ConnectConfig& config) {
  auto s = std::make_shared<Session>(sessions.take_next_id());
  s->config->store(config);
  sessions.insert(s);
  return s;
}

void bench_plan(const test::SftpFixture& fx, const Options& o) {
  test::TempDir local("wendrel-sync-bench");
  const fs::path remote = fx.dir.path() / "tree";
  std::printf("laying out %d files in %d folders on both sides...\n", o.files, o.folders);
  lay_out(local.path(), remote, o);
  Sessions sessions;
  auto session = add_session(sessions, fx.config());

  std::vector<double> ours;
  std::size_t items = 0, deletes = 0;
  for (int r = 0; r < o.reps; ++r) {
    const double t = now_s();
    Reply plan = sync_plan(sessions, session->id, local.str(), remote.string(), "upload", true, std::nullopt);
    ours.push_back(now_s() - t);
    if (!plan.ok()) throw std::runtime_error("sync_plan failed: " + plan.error);
    items = (*plan.value)["items"].size();
    deletes = (*plan.value)["deletes"].size();
    if (items != 0 || deletes != 0)
      throw bench::CopyMismatch("the preview of the unchanged tree is not empty: " + std::to_string(items) +
                                " items, " + std::to_string(deletes) + " deletes, first " +
                                (items ? (*plan.value)["items"][0].dump() : (*plan.value)["deletes"][0].dump()));
  }
  std::printf("sync_plan (upload, mirror, connect included): median %.3f s, best %.3f s; %zu items, %zu deletes\n",
              median(ours), *std::min_element(ours.begin(), ours.end()), items, deletes);

  const std::string port = std::to_string(fx.sshd.port());
  const std::string user = test::test_user().name;
  if (installed("rclone")) {
    const std::string target =
        ":sftp,host=127.0.0.1,port=" + port + ",user=" + user + ",key_file=" + fx.key.string() + ":" + remote.string();
    std::vector<double> times;
    for (int r = 0; r < o.reps; ++r) {
      std::string out;
      const double t = now_s();
      const int status =
          test::run_command({"rclone", "check", "--size-only", "--config", "/dev/null", local.str(), target}, &out);
      times.push_back(now_s() - t);
      // rclone check exits 1 when it found a difference.
      if (status != 0)
        throw bench::CopyMismatch("rclone check of the unchanged tree exited " + std::to_string(status) + ": " +
                                  out.substr(0, 800));
    }
    std::printf("rclone check --size-only: median %.3f s (nothing to do); ours / rclone = %.2f\n", median(times),
                median(ours) / median(times));
  } else {
    std::printf("rclone: not installed\n");
  }
  if (installed("lftp")) {
    const std::string connect = "ssh -a -x -i " + fx.key.string() +
                                " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes";
    const std::string script = "set sftp:connect-program \"" + connect + "\"; open sftp://" + user +
                               ":x@127.0.0.1:" + port + "; mirror --reverse --dry-run " + local.str() + " " +
                               remote.string() + "; exit";
    std::vector<double> times;
    for (int r = 0; r < o.reps; ++r) {
      std::string out;
      const double t = now_s();
      const int status = test::run_command({"lftp", "-e", script}, &out);
      times.push_back(now_s() - t);
      // The dry run prints each command it would run: none for this tree.
      const std::string planned = mirror_commands(out, remote.string());
      if (status != 0 || !planned.empty())
        throw bench::CopyMismatch("lftp's dry run of the unchanged tree exited " + std::to_string(status) +
                                  " and would run: " + planned.substr(0, 800) +
                                  (status != 0 ? out.substr(0, 800) : ""));
    }
    std::printf("lftp mirror --reverse --dry-run: median %.3f s (nothing to do); ours / lftp = %.2f\n", median(times),
                median(ours) / median(times));
  } else {
    std::printf("lftp: not installed\n");
  }
}

void bench_keep_up(const test::SftpFixture& fx, const Options& o) {
  test::TempDir local("wendrel-keepup-bench");
  fx.make_dir("kept");
  Sessions sessions;
  auto session = add_session(sessions, fx.config());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<double, nlohmann::json>> events;
  const EmitAll emit = [&](const std::string& name, const nlohmann::json& payload) {
    if (name != "keepup") return;
    std::lock_guard<std::mutex> g(lock);
    events.emplace_back(now_s(), payload);
    changed.notify_all();
  };
  if (auto err = start_keep_up(sessions, emit, session->id, local.str(), fx.path("kept"), false, false, std::nullopt)) {
    std::printf("start_keep_up failed: %s\n", err->c_str());
    return;
  }
  std::vector<double> latencies;
  for (int i = 0; i < o.changes; ++i) {
    const std::string name = "c" + std::to_string(i) + ".txt";
    const double t = now_s();
    test::write_file(local.path() / name, "change " + std::to_string(i));
    std::unique_lock<std::mutex> lk(lock);
    const bool seen = changed.wait_for(lk, std::chrono::seconds(20), [&] {
      for (const auto& [when, e] : events)
        if (e.value("event", "") == "applied" && e["uploaded"].dump().find(name) != std::string::npos) return true;
      return false;
    });
    if (!seen) throw bench::CopyMismatch("change " + std::to_string(i) + " was never applied");
    lk.unlock();
    const fs::path kept = fx.dir.path() / "kept" / name;
    if (!fs::exists(kept) || test::read_file(kept) != "change " + std::to_string(i))
      throw bench::CopyMismatch("the kept-up copy of " + name + " differs from the file written");
    lk.lock();
    for (const auto& [when, e] : events)
      if (e.value("event", "") == "applied" && e["uploaded"].dump().find(name) != std::string::npos)
        latencies.push_back(when - t);
  }
  (void)end_keep_up(std::nullopt);
  if (latencies.empty()) return;
  std::printf("keep-up latency over %zu changes: median %.0f ms, best %.0f ms, worst %.0f ms\n", latencies.size(),
              median(latencies) * 1000, *std::min_element(latencies.begin(), latencies.end()) * 1000,
              *std::max_element(latencies.begin(), latencies.end()) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--files") o.files = value;
    else if (key == "--folders") o.folders = std::max(1, value);
    else if (key == "--reps") o.reps = std::max(1, value);
    else if (key == "--changes") o.changes = value;
  }
  try {
    test::SftpFixture fx;
    bench_plan(fx, o);
    bench_keep_up(fx, o);
    std::printf("every preview empty and every kept-up file whole\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench: %s\n", e.what());
    return 1;
  }
}
