/*
 * Keeps a queue of folders ordered by creation time, each with the names claimed in it: created()
 * appends at the back, and claim_absent() expires old ones from the front before it looks up the
 * parent.
 */
#include "sftp/sftp_fresh_folders.h"

namespace wendrel {

namespace {

// The folder without trailing slashes ("/" stays itself).
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void FreshFolders::created(std::string folder, std::chrono::steady_clock::time_point now) {
  folder = without_trailing_slash(std::move(folder));
  // A folder made again starts over at the back with no names claimed, so the queue stays oldest
  // first.
  for (auto it = folders_.begin(); it != folders_.end(); ++it)
    if (it->path == folder) {
      folders_.erase(it);
      break;
    }
  if (folders_.size() >= kKept) folders_.pop_front();
  folders_.push_back({std::move(folder), now, {}});
}

bool FreshFolders::claim_absent(const std::string& path, std::chrono::steady_clock::time_point now) {
  while (!folders_.empty() && now - folders_.front().made > kFor) folders_.pop_front();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  // "/a" gives parent "/" and name "a"; "/d/f" gives "/d" and "f".
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  for (Folder& f : folders_)
    if (f.path == parent) return f.used.insert(name).second;
  return false;
}

}  // namespace wendrel
