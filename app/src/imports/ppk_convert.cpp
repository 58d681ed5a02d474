/*
 * Converts a key by running an external puttygen and returns the path of the result, or a text
 * meant for the user. convert_ppk_key derives a fixed output name from the source path and returns
 * early when that file exists; otherwise find_puttygen picks the program and run_bounded runs it,
 * collecting its output until it ends or the time is up. A failed run has its output file removed,
 * because the mere existence of that file counts as a finished conversion on the next import.
 */
#include "imports/ppk_convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "imports/ini_reader.h"

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

// What a started program left behind; status is the raw waitpid value, to be read with the WIF
// macros. A program that couldn't be started gives an error string instead.
struct RunResult {
  bool timed_out = false;
  int status = 0;
  std::string out;
  std::string err;
};

// FNV-1a of the text, as 8 hex digits: tells apart keys of the same file name.
std::string short_hash(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::array<char, 17> buf{};
  std::snprintf(buf.data(), buf.size(), "%08llx", static_cast<unsigned long long>(h & 0xffffffffULL));
  return buf.data();
}

// Searches PATH in order and takes the first executable match. Entries that are empty or relative
// are passed over, so the current directory doesn't decide which program runs.
std::optional<fs::path> find_puttygen() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/usr/local/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / "puttygen";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs argv (no shell) in a session of its own, standard input on /dev/null,
// no controlling terminal; kills its process group when the time is up.
std::variant<RunResult, std::string> run_bounded(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds timeout) {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  UniqueFd out_r{out_pipe[0]};
  UniqueFd out_w{out_pipe[1]};
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  UniqueFd err_r{err_pipe[0]};
  UniqueFd err_w{err_pipe[1]};
  // Built before the fork because it allocates, which a forked child of a threaded program can't
  // rely on. The pointers borrow from argv, and execv needs the closing null.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // Tells a failed start from a program that ran and failed. It closes on a successful exec, so
  // the parent reads end of file; on failure the child sends its errno through it.
  std::array<int, 2> exec_pipe{};
  if (::pipe2(exec_pipe.data(), O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  UniqueFd exec_r{exec_pipe[0]};
  UniqueFd exec_w{exec_pipe[1]};

  pid_t pid = ::fork();
  if (pid < 0) return std::string(std::strerror(errno));
  // The new session makes the child leader of its own process group, which the kill below relies
  // on, and the umask keeps files it creates private to the user. The copies made by dup2 lack
  // close-on-exec, so they survive into the program.
  if (pid == 0) {
    ::setsid();
    ::umask(077);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execv(cargv[0], cargv.data());
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  // The parent must drop its own write ends, or its reads would never see end of file.
  out_w.reset();
  err_w.reset();
  exec_w.reset();
  int exec_errno = 0;
  // Blocks until the child has either exec'd or failed, so setsid has run by the time the program
  // is known to have started.
  if (::read(exec_r.get(), &exec_errno, sizeof exec_errno) == static_cast<ssize_t>(sizeof exec_errno)) {
    ::waitpid(pid, nullptr, 0);
    return std::string(std::strerror(exec_errno));
  }

  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<pollfd, 2> fds{{{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}}};
  int open_count = 2;
  std::array<char, 4096> buf{};
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so a finished pipe no longer wakes the
        // loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // The pipes closed: the process is ending; wait for it until the deadline.
  while (!r.timed_out) {
    // Checks without blocking, since a program can close its output and keep running past the
    // deadline.
    pid_t w = ::waitpid(pid, &r.status, WNOHANG);
    if (w == pid) return r;
    if (w < 0 && errno != EINTR) return r;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      break;
    }
    ::usleep(10000);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

std::string clean_text(const std::string& s) { return std::string(trim_unicode_space(to_valid_utf8(s))); }

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit code: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status: " + std::to_string(status);
}

}  // namespace

std::variant<ConvertedKey, std::string> convert_ppk_key(const std::string& ppk_path,
                                                        std::chrono::milliseconds timeout) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = std::getenv("USERPROFILE");
  if (!home || !*home) return std::string("cannot locate config directory");
  fs::path keys = fs::path(home) / ".config/wendrel/keys";
  std::error_code ec;
  fs::create_directories(keys, ec);
  if (ec) return ec.message();
  // Narrows the folder to its owner even when it existed before with wider permissions.
  fs::permissions(keys, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return ec.message();

  // Absolute, so a path beginning with "-" is never read as an option.
  fs::path source = fs::absolute(fs::path(ppk_path), ec);
  if (ec) return ec.message();
  std::string stem = fs::path(ppk_path).filename().empty() ? "key" : fs::path(ppk_path).stem().string();
  fs::path out = keys / (stem + "-" + short_hash(source.lexically_normal().string()) + ".pem");
  // Also finds a key the user converted by hand and saved under the name that the messages below
  // give.
  if (fs::exists(fs::symlink_status(out, ec))) return ConvertedKey{out.string()};

  auto puttygen = find_puttygen();
  if (!puttygen)
    return "no command-line PuTTYgen found — convert it once by hand (PuTTYgen ▸ Conversions ▸ Export OpenSSH "
           "key), save it as " +
           out.string() + ", and import again";
  auto ran = run_bounded({puttygen->string(), source.string(), "-O", "private-openssh", "-o", out.string()}, timeout);
  if (auto* err = std::get_if<std::string>(&ran)) return "could not run PuTTYgen: " + *err;
  const auto& r = std::get<RunResult>(ran);
  if (!r.timed_out && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) {
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return ConvertedKey{out.string()};
  }
  fs::remove(out, ec);
  if (r.timed_out)
    return "PuTTYgen did not finish within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " s (is the key protected by a passphrase?) — convert the key by hand and save it as " + out.string();
  // The tool's own words win, error stream first; the exit status is used only if both are blank.
  if (auto e = clean_text(r.err); !e.empty()) return e;
  if (auto o = clean_text(r.out); !o.empty()) return o;
  return "PuTTYgen failed (" + describe_status(r.status) +
         ") without saying why — convert the key by hand and save it as " + out.string();
}

}  // namespace wendrel::app
