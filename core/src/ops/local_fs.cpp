/*
 * Reads local folders and metadata through POSIX calls and turns the results into the records the
 * walks use. A LocalDir owns one directory stream, from which next() takes entries and
 * open_child() opens sub-folders; the free functions work on whole paths or names. local_child()
 * joins without checking, so a server's name has to pass check_server_name() first.
 */
#include "ops/local_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/utf8.h"

namespace wendrel {

LocalDir::~LocalDir() {
  // Null after a move, so each stream is closed once.
  if (dir_ != nullptr) closedir(dir_);
}

Result<LocalDir> LocalDir::open(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return CoreError::io_errno();
  return LocalDir(dir);
}

Result<LocalDir> LocalDir::open_child(const std::string& raw_name) const {
  // O_DIRECTORY also makes a FIFO of that name fail at once, where a plain read-only open could
  // block.
  const int fd = openat(dirfd(dir_), raw_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // Saved first because close() may overwrite errno; the descriptor is still ours when
    // fdopendir() fails.
    const int e = errno;
    close(fd);
    return CoreError::io_os(e);
  }
  return LocalDir(dir);
}

Result<std::optional<LocalEntry>> LocalDir::next(bool skip_unreadable) {
  for (;;) {
    // readdir() returns null both at the end and on an error, and only errno tells them apart; a
    // skipped entry's failure may have left it set.
    errno = 0;
    const dirent* ent = readdir(dir_);
    if (ent == nullptr) {
      if (errno != 0) return CoreError::io_errno();
      return std::optional<LocalEntry>{};
    }
    const std::string_view raw(ent->d_name);
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir_), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (skip_unreadable) continue;
      return CoreError::io_errno();
    }
    LocalEntry entry;
    entry.raw_name = std::string(raw);
    entry.name = entry.raw_name;
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    entry.is_link = S_ISLNK(st.st_mode);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = local_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return std::optional<LocalEntry>(std::move(entry));
  }
}

LocalStatResult stat_local(const std::string& path) {
  struct stat st {};
  // Fails for a link whose target is gone, although next() still returns that link as an entry.
  if (::stat(path.c_str(), &st) != 0) return {std::nullopt, errno};
  LocalStat out;
  out.is_folder = S_ISDIR(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = local_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return {out, 0};
}

// For example, -1 s with 500000000 ns is half a second before 1970 and gives nothing; 1 s with
// 900000000 ns gives 1.
std::optional<std::int64_t> local_seconds(std::int64_t sec, long nsec) {
  // A negative seconds field with a positive fraction still lies before 1970.
  if (sec < 0) return std::nullopt;
  (void)nsec;
  return sec;
}

std::string local_child(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out = folder;
  // Keeps the root right: "/" and "a" give "/a", not "//a".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

Status check_server_name(std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
                   name.find('\0') != std::string_view::npos;
  if (!bad) return ok_status();
  std::string shown;
  for (char c : to_valid_utf8(name)) {
    // A NUL is written out as a visible \0, so it cannot cut the message short where it is read as
    // a C string.
    if (c == '\0') shown += "\\0";
    else shown += c;
  }
  return CoreError::protocol("\u201c" + shown + "\u201d isn't a valid file name");
}

Status create_local_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return CoreError::io_os(ec.value());
  return ok_status();
}

}  // namespace wendrel
