#include "local/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/records.h"
#include "base/utf8.h"
#include "local/local_tree.h"
#include "local/mounts.h"
#include "ops/tree_size.h"
#include "runtime/failure.h"

extern char** environ;

namespace fs = std::filesystem;

namespace wendrel::app {

namespace {

constexpr std::uint64_t kTextLimit = 1048576;

Reply os_failure(int code) { return Reply::fail(os_error_text(code)); }

// Percent-encodes a path into a file:// URI.
std::string file_uri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A host or user handed to ssh must not be read as an option or carry
// characters a terminal or ssh could act on.
bool safe_ssh_word(const std::string& s) {
  if (!s.empty() && s[0] == '-') return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string home_dir() {
  if (const char* h = std::getenv("HOME")) return h;
  if (const char* h = std::getenv("USERPROFILE")) return h;
  return "/";
}

std::string expand_home(const std::string& path) {
  if (path.size() < 2 || path.compare(0, 2, "~/") != 0) return path;
  std::string home = home_dir();
  const std::string rest = path.substr(2);
  if (!rest.empty() && rest[0] == '/') return rest;  // a rooted rest keeps only itself
  if (!home.empty() && home.back() != '/') home.push_back('/');
  return home + rest;
}

std::string parent_local(const std::string& path) {
  if (path.empty()) return path;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return path;
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return path;  // a bare relative name has no parent
  if (slash == 0) return "/";
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

bool local_is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Reply local_mkdir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return os_failure(ec.value());
  if (!local_is_dir(path)) return os_failure(EEXIST);
  return Reply::null();
}

Reply local_delete(const std::string& path, bool is_dir) {
  if (!is_dir) {
    // A file or a link (never its target); a folder is refused.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (::unlink(path.c_str()) != 0) return os_failure(errno);
    return Reply::null();
  }
  if (auto err = remove_local_tree(path)) return Reply::fail(*err);
  return Reply::null();
}

Reply local_rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return Reply::null();
}

Reply local_read_text(const std::string& path) {
  // Only regular files: a FIFO or a device would block the caller, and a
  // file that grows is never read past the limit.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_failure(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return os_failure(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return os_failure(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Reply::fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kTextLimit) {
    ::close(fd);
    return Reply::fail("file too large to view (>1 MiB)");
  }
  std::string bytes;
  bytes.resize(kTextLimit + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return os_failure(e);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kTextLimit) return Reply::fail("file too large to view (>1 MiB)");
  bytes.resize(got);
  if (!is_valid_utf8(bytes)) return Reply::fail("stream did not contain valid UTF-8");
  return Reply::success(nlohmann::json(std::move(bytes)));
}

Reply list_local(const std::string& path) {
  if (path.empty()) return os_failure(ENOENT);
  DIR* d = ::opendir(path.c_str());
  if (!d) return os_failure(errno);
  const int dfd = ::dirfd(d);
  FsPlace folder;
  const bool have_folder = place_at(dfd, "", folder) == 0;
  nlohmann::json out = nlohmann::json::array();
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return os_failure(err);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FsPlace st;
    bool have = place_at(dfd, e->d_name, st) == 0;
    const bool is_link = have ? S_ISLNK(st.mode) : e->d_type == DT_LNK;
    const bool is_dir = have ? S_ISDIR(st.mode) : e->d_type == DT_DIR;
    nlohmann::json entry = {
        {"name", e->d_name},  // its bytes; the answer carries them in their page form
        {"is_dir", is_dir && !is_link},
        {"is_symlink", is_link},
        {"size", have ? st.size : 0},
        {"mtime", have && st.mtime_sec >= 0 ? nlohmann::json(st.mtime_sec) : nlohmann::json(nullptr)}};
    // Another file system mounted here: the front-end must not treat it as
    // a plain folder (deleting it would reach into the mounted one).
    if (have && have_folder && is_dir && is_other_mount(folder, st)) entry["is_mount"] = true;
    // A link stays a link (is_dir false), but the pane shows a link to a
    // folder as one it can open, as remote listings do.
    if (is_link) {
      struct stat target {};
      if (::fstatat(dfd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode)) entry["target_is_dir"] = true;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return Reply::success(std::move(out));
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return os_error_text(rc);
  std::thread([pid] {
    run_guarded([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
  }).detach();
  return std::nullopt;
}

Reply local_dir_size(const std::string& path) {
  struct stat st;
  // A path holding NUL names another folder at the system call, and joined
  // with an entry's name it names that folder again: the walk would not end.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Reply::fail(path + " is not a directory");
  return Reply::success(local_tree_size(path));
}

namespace {

// Starts a program with its standard streams on /dev/null; its pid, or
// nothing when it could not be started.
std::optional<pid_t> spawn_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Opens the folder of the item with xdg-open.
std::optional<std::string> open_containing_folder(const std::string& path) {
  const std::string folder = local_is_dir(path) ? path : parent_local(path);
  return spawn_detached({"xdg-open", file_uri(folder)});
}

}  // namespace

bool open_with_default_app_checked(const std::string& path, std::chrono::milliseconds limit) {
  const auto pid = spawn_quiet({"xdg-open", !path.empty() && path[0] == '/' ? file_uri(path) : path});
  if (!pid) return false;
  // xdg-open ends at once when nothing handles the type; a program it runs
  // in the foreground keeps it going, which counts as opened.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(*pid, &status, WNOHANG);
    if (w == *pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([p = *pid] { run_guarded([p] { (void)wait_for_exit(p); }); }).detach();
  return true;
}

Reply reveal_path(const std::string& path) {
  // The desktop's file manager shows the item selected (FileManager1.ShowItems
  // over D-Bus); without one, the folder opens with xdg-open. The answer
  // comes once gdbus has started: it waits up to its own call timeout for a
  // file manager that may never answer, so a waiter of its own sees it end
  // and runs the fallback when the call failed.
  if (on_path("gdbus")) {
    // The percent-encoded URI holds no quote or backslash, so it stays one GVariant string.
    const std::string items = "['" + file_uri(path) + "']";
    if (std::optional<pid_t> pid = spawn_quiet({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                                "org.freedesktop.FileManager1.ShowItems", items, ""})) {
      try {
        std::thread([pid = *pid, path] {
          set_thread_name("reveal");
          run_guarded([pid, &path] {
            if (wait_for_exit(pid) != 0) (void)open_containing_folder(path);
          });
        }).detach();
        return Reply::null();
      } catch (const std::system_error&) {
        // No thread to wait on: wait here rather than leave gdbus unreaped.
        if (wait_for_exit(*pid) == 0) return Reply::null();
      }
    }
  }
  if (auto err = open_containing_folder(path)) return Reply::fail(*err);
  return Reply::null();
}

Reply open_ssh_terminal(const std::string& host, std::uint16_t port, const std::string& user) {
  if (!safe_ssh_word(host) || !safe_ssh_word(user))
    return Reply::fail("refusing to pass “" + (safe_ssh_word(host) ? user : host) +
                       "” to ssh — it begins with \"-\" or holds blanks or control characters");
  const std::string target = user.empty() ? host : user + "@" + host;
  // The terminal runs a fixed script; port and target reach ssh as its
  // positional arguments, never as shell text. The shell after ssh keeps the
  // window open.
  const std::string script = "ssh -p \"$1\" -- \"$2\"; exec \"${SHELL:-/bin/sh}\"";
  // The terminals tried, in this order, each with the argument after which
  // it takes the program to run and that program's own arguments.
  struct Terminal {
    const char* program;
    const char* run;
  };
  static constexpr Terminal kTerminals[] = {
      {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},  {"xfce4-terminal", "-x"},
      {"mate-terminal", "-x"},       {"alacritty", "-e"},      {"kitty", nullptr}, {"xterm", "-e"},
  };
  std::string tried;
  std::string failures;
  for (const Terminal& t : kTerminals) {
    tried += std::string(tried.empty() ? "" : ", ") + t.program;
    if (!on_path(t.program)) continue;
    std::vector<std::string> argv{t.program};
    if (t.run) argv.emplace_back(t.run);
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "wendrel-ssh", std::to_string(port), target});
    auto err = spawn_detached(argv);
    if (!err) return Reply::null();
    failures += std::string(failures.empty() ? "" : "; ") + t.program + ": " + *err;
  }
  if (!failures.empty()) return Reply::fail("Could not start a terminal (" + failures + ")");
  return Reply::fail("No terminal program found (tried " + tried + ")");
}

void open_with_default_app(const std::string& path) {
  // A URI keeps a name that begins with "-" from being read as an option.
  (void)spawn_detached({"xdg-open", !path.empty() && path[0] == '/' ? file_uri(path) : path});
}

}  // namespace wendrel::app
