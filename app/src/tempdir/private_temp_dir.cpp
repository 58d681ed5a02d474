#include "tempdir/private_temp_dir.h"

#include "transport/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendrel::app {
namespace {

struct State {
  std::mutex lock;  // guards every field
  std::string path;
  int fd = -1;      // the folder, opened once it passed the checks
  pid_t owner = 0;  // the process that made it (a forked child leaves it alone)
  bool exit_hook = false;
};

std::atomic<PrivateFolderKeeper> g_keeper{nullptr};

void run_keeper(const std::string& folder) {
  if (PrivateFolderKeeper keep = g_keeper.load()) keep(folder);
}

// Never destroyed: threads still running while the program ends may use it.
State& state() {
  static State& s = *new State;
  return s;
}

std::string candidate_root(const char* var) {
  const char* v = std::getenv(var);
  if (!v || v[0] != '/') return {};
  return v;
}

// A folder we made: a real folder of ours that nobody else may enter.
bool is_private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The pieces of a relative name; nothing when one is empty, "." or "..".
std::optional<std::vector<std::string>> pieces_of(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    std::string piece = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    out.push_back(std::move(piece));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

void set_error(std::string* error, int code) {
  if (error) *error = os_error_text(code);
}

void empty_folder(int fd);

// Each folder holds the lock file ".owner", locked by its process for as
// long as it runs. The lock is taken on a temporary name that is then
// renamed, so ".owner" is never seen unlocked while its process lives.
constexpr const char* kOwnerFile = ".owner";

// Takes the owner lock inside the new folder; its descriptor stays open
// (and locked) until the process ends.
void lock_as_owner(int folder_fd) {
  const int fd = ::openat(folder_fd, ".owner.new", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::renameat(folder_fd, ".owner.new", folder_fd, kOwnerFile) != 0) {
    ::close(fd);
    ::unlinkat(folder_fd, ".owner.new", 0);
  }
}

// Removes the folders of earlier runs whose process is gone without
// cleaning up (killed by a signal that can't be caught, a crash, a power
// cut): ours by name, owner and mode, with an ".owner" lock nobody holds.
// A folder without that file may be in the making and is left alone.
void sweep_abandoned(const std::string& root, const std::string& own_name) {
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return;
  DIR* d = ::fdopendir(root_fd);
  if (!d) {
    ::close(root_fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == std::strlen("wendrel-XXXXXX") && name.rfind("wendrel-", 0) == 0 && name != own_name)
      names.push_back(name);
  }
  for (const auto& name : names) {
    const int fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const int lock =
        ::fstat(fd, &st) == 0 && is_private_folder(st) ? ::openat(fd, kOwnerFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      run_keeper((root == "/" ? std::string() : root) + "/" + name);
      empty_folder(::dup(fd));
      ::unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
    }
    if (lock >= 0) ::close(lock);
    ::close(fd);
  }
  ::closedir(d);  // closes root_fd
}

// Opens (making it when missing) the private folder; answers errno or 0. Holds the state lock.
int ensure_folder(State& s) {
  if (s.fd >= 0) return 0;
  int last = ENOENT;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", ""}) {
    std::string root = *var ? candidate_root(var) : std::string("/tmp");
    if (root.empty()) continue;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string tmpl = (root == "/" ? std::string() : root) + "/wendrel-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      last = errno;
      continue;
    }
    const std::string made = buf.data();
    const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0 || !is_private_folder(st)) {
      last = fd < 0 ? errno : EPERM;
      if (fd >= 0) ::close(fd);
      ::rmdir(made.c_str());
      continue;
    }
    s.path = made;
    s.fd = fd;
    s.owner = ::getpid();
    lock_as_owner(fd);
    sweep_abandoned(root == "/" ? std::string("/") : root, made.substr(made.rfind('/') + 1));
    if (!s.exit_hook) {
      s.exit_hook = true;
      std::atexit(remove_private_temp_dir);
    }
    return 0;
  }
  return last;
}

// Removes everything inside the open folder fd (links as links); closes fd.
void empty_folder(int fd) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) empty_folder(sub);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(d);  // closes fd
}

// Takes the folder's lock with the folder made (anew if it is gone); nothing,
// with the error set, when it cannot be made.
std::optional<std::unique_lock<std::mutex>> lock_made_folder(State& s, std::string* error) {
  std::unique_lock<std::mutex> g(s.lock);
  if (int rc = ensure_folder(s); rc != 0) {
    set_error(error, rc);
    return std::nullopt;
  }
  return g;
}

}  // namespace

std::optional<std::string> private_temp_dir(std::string* error) {
  State& s = state();
  const auto held = lock_made_folder(s, error);
  if (!held) return std::nullopt;
  return s.path;
}

std::optional<std::string> make_private_subdir(const std::string& rel, std::string* error) {
  auto pieces = pieces_of(rel);
  if (!pieces) {
    set_error(error, EINVAL);
    return std::nullopt;
  }
  State& s = state();
  const auto held = lock_made_folder(s, error);
  if (!held) return std::nullopt;
  int at = ::dup(s.fd);
  if (at < 0) {
    set_error(error, errno);
    return std::nullopt;
  }
  for (const auto& piece : *pieces) {
    if (::mkdirat(at, piece.c_str(), 0700) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(at);
      set_error(error, e);
      return std::nullopt;
    }
    // A link or a file under that name is refused here (ELOOP / ENOTDIR).
    const int next = ::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(at);
    if (next < 0) {
      set_error(error, e);
      return std::nullopt;
    }
    at = next;
  }
  ::close(at);
  return s.path + "/" + rel;
}

std::optional<std::string> create_private_file(const std::string& rel, std::string* error) {
  if (!pieces_of(rel)) {
    set_error(error, EINVAL);
    return std::nullopt;
  }
  State& s = state();
  const auto held = lock_made_folder(s, error);
  if (!held) return std::nullopt;
  const int fd = ::openat(s.fd, rel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    set_error(error, errno);
    return std::nullopt;
  }
  ::close(fd);
  return s.path + "/" + rel;
}

void remove_private_temp_dir() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.fd < 0 || s.owner != ::getpid()) return;
  run_keeper(s.path);
  empty_folder(s.fd);
  ::rmdir(s.path.c_str());
  s.fd = -1;
  s.path.clear();
}

void set_private_folder_keeper(PrivateFolderKeeper keeper) { g_keeper.store(keeper); }

std::optional<TempFile> TempFile::create(const std::string& rel, std::string* error) {
  auto path = create_private_file(rel, error);
  if (!path) return std::nullopt;
  return TempFile(std::move(*path));
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  // A download into this file that broke off keeps what arrived beside it
  // for a resume; a copy of our own is never resumed, so that goes too.
  ::unlink(LocalDownload::partial_name(path_).c_str());
}

std::string TempFile::release() { return std::exchange(path_, std::string()); }

}  // namespace wendrel::app
