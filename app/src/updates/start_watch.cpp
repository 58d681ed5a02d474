#include "updates/start_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/file_io.h"
#include "updates/installed_tree.h"

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWatchFlag = "--watch-update-start";
// How long a new build may take to bring up its window.
constexpr std::chrono::seconds kStartLimit{90};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool marker_written(const fs::path& base, const std::string& version) {
  std::error_code ec;
  return fs::exists(base / version / kStartMarker, ec);
}

// The old build took the update back itself (it could not start it).
bool withdrawn(const fs::path& base, const std::string& version) {
  std::error_code ec;
  return fs::read_symlink(base / "current", ec) != fs::path(version);
}

}  // namespace

void confirm_update_started(const fs::path& exe) {
  auto tree = find_installed_tree(exe);
  if (!tree) return;
  const auto marker = tree->running / kStartMarker;
  std::error_code ec;
  if (fs::exists(marker, ec)) return;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

StartOutcome watch_update_start(const fs::path& base, const std::string& version, pid_t pid,
                                std::chrono::milliseconds limit) {
  const int pidfd = open_pidfd(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = pidfd < 0;  // no such process: it has ended already
  // Checks the marker every 100 ms until the process ends or time runs out.
  while (!ended && !marker_written(base, version) && std::chrono::steady_clock::now() < deadline) {
    if (withdrawn(base, version)) {
      if (pidfd >= 0) ::close(pidfd);
      return StartOutcome::Withdrawn;
    }
    pollfd p{pidfd, POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (r > 0) ended = true;
    else if (r < 0 && errno != EINTR) break;
  }
  if (marker_written(base, version)) {
    if (pidfd >= 0) ::close(pidfd);
    return StartOutcome::Started;
  }
  if (!ended && pidfd >= 0) {
    // Not up within the limit: the new build is ended before the switch back.
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    pollfd p{pidfd, POLLIN, 0};
    (void)::poll(&p, 1, 5000);
  }
  if (pidfd >= 0) ::close(pidfd);
  return roll_back_update(base, version).empty() ? StartOutcome::RolledBack : StartOutcome::RollbackFailed;
}

std::string roll_back_update(const fs::path& base, const std::string& failed_version) {
  std::error_code ec;
  const fs::path previous = fs::read_symlink(base / kPreviousLink, ec);
  if (ec) return "no previous version is kept: " + ec.message();
  if (previous == failed_version) return "the previous version is the failed one";
  ec = point_link(base, "current", previous);
  if (ec) return "could not switch back: " + ec.message();
  fs::remove(base / kPreviousLink, ec);
  fs::remove_all(base / failed_version, ec);
  std::ofstream(base / kRollbackNote) << "The update to " << failed_version << " did not start; Wendrel went back to "
                                      << previous.string() << ".";
  return "";
}

std::optional<std::string> take_rollback_note(const fs::path& exe) {
  auto tree = find_installed_tree(exe);
  if (!tree) return std::nullopt;
  const auto note = tree->base / kRollbackNote;
  auto text = read_whole_file(note);
  if (!text.ok()) return std::nullopt;
  std::error_code ec;
  fs::remove(note, ec);
  return std::move(*text);
}

std::string spawn_update_watcher(const fs::path& self, const fs::path& base, const std::string& version) {
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls run.
  std::vector<std::string> args = {self.string(), kWatchFlag, base.string(), version, std::to_string(::getpid())};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::string("could not start the update watcher: ") + std::strerror(errno);
  if (child == 0) {
    // The grandchild is the watcher, owned by init, so that the restarted
    // program has no child to reap.
    ::setsid();
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(watcher < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "could not start the update watcher";
  return "";
}

std::optional<int> run_update_watch(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != kWatchFlag) return std::nullopt;
  const fs::path base = argv[2];
  const std::string version = argv[3];
  const pid_t pid = static_cast<pid_t>(std::strtol(argv[4], nullptr, 10));
  if (pid <= 0) return 2;
  const auto outcome = watch_update_start(base, version, pid, kStartLimit);
  if (outcome != StartOutcome::RolledBack) return outcome == StartOutcome::RollbackFailed ? 1 : 0;
  // The user is back where they were: the previous build starts again.
  const std::string program = (base / "current" / "bin" / "wendrel").string();
  std::vector<char> path(program.begin(), program.end());
  path.push_back('\0');
  char* again[] = {path.data(), nullptr};
  ::execv(path.data(), again);
  return 1;
}

}  // namespace wendrel::app
