/*
 * Builds a fixture folder under an exclusive file lock, publishes it by a rename so that later
 * processes find it whole, and copies a folder's regular files with their permissions.
 */
#include "support/made_once.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace wendrel::test {

std::optional<fs::path> made_once(const std::string& name, const std::function<void(const fs::path&)>& make) {
  const char* root = std::getenv("WENDREL_TEST_KEYS");
  if (!root || !*root) return std::nullopt;
  fs::create_directories(root);
  const fs::path folder = fs::path(root) / name;
  // Close-on-exec keeps a program started by make from inheriting the descriptor, which would hold
  // the lock past the close below.
  const int lock = ::open((fs::path(root) / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) throw std::runtime_error("cannot open the lock of " + std::string(root));
  ::flock(lock, LOCK_EX);
  try {
    // Looked at only under the lock: a process that waited here finds the folder and doesn't call
    // make again.
    if (!fs::exists(folder)) {
      // Made beside and renamed, so a process that died half-way leaves no
      // folder that looks whole.
      const fs::path making = fs::path(root) / (name + ".making-" + std::to_string(::getpid()));
      fs::remove_all(making);
      fs::create_directories(making);
      make(making);
      fs::rename(making, folder);
    }
  } catch (...) {
    ::close(lock);
    throw;
  }
  ::close(lock);
  return folder;
}

void copy_files(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    const fs::path target = to / e.path().filename();
    fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, e.status().permissions());
  }
}

}  // namespace wendrel::test
