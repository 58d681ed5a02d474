#pragma once
// The folders one SFTP connection has just created itself, and the names it
// has uploaded into each since. A folder that our own mkdir created was
// empty; a name in it that this connection has not written yet holds no file
// to replace, so an atomic upload there needs no look at the target's mode
// first (one round trip fewer per file of a new folder). Another client
// writing the same name in the meantime is the race that a look before the
// replace has all the same, since the look and the rename are apart too.
//
// The knowledge is kept short: a few folders, for a short while, and it is
// dropped whole by any operation of the connection that could put a file in
// place some other way (rename, copy, ranges, resume, exec, removing a
// folder).

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace wendrel {

class FreshFolders {
 public:
  // How many folders, and for how long after their creation, are kept.
  static constexpr std::size_t kKept = 8;
  static constexpr std::chrono::seconds kFor{30};

  // Our own mkdir created folder just now.
  void created(std::string folder, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether path names nothing yet: a direct child of a kept folder that
  // was not claimed before. Claims it in any case, so a second upload of
  // the same name looks again.
  bool claim_absent(const std::string& path,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void forget() { folders_.clear(); }

 private:
  struct Folder {
    std::string path;
    std::chrono::steady_clock::time_point made;
    std::unordered_set<std::string> used;
  };
  std::deque<Folder> folders_;  // oldest first
};

}  // namespace wendrel
