#pragma once
// What the transport contract needs to know of one back end: how to open a
// transport on an empty remote folder, and what the protocol declares it
// cannot do (the operations whose fixed not-supported text it returns, and
// the places where the protocol itself has no folders or keeps no times).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "transport/transport.h"

namespace wendrel::test {

struct ContractFeatures {
  bool chmod = true;
  bool exec = true;
  bool copy = true;
  bool resume_download = true;
  bool resume_upload = true;
  // A download gives the local file the remote modification time.
  bool download_keeps_time = true;
  // An upload gives the remote file the local modification time.
  bool upload_keeps_time = true;
  // Folders exist on the server: a missing one fails to list or take a
  // file, deleting a missing name fails, a non-empty folder cannot be
  // removed, and a folder can be renamed. S3 has only keys under prefixes.
  bool real_folders = true;
  // A listing carries each entry's permission text.
  bool listing_shows_perms = true;
};

// One case's view of a back end: a connected transport, an empty folder
// for the case (no trailing "/"), and what keeps the folder alive.
struct ContractCase {
  std::unique_ptr<Transport> transport;
  std::string folder;
  // Sets a remote file's modification time behind the transport's back
  // (empty where the server offers no way to).
  std::function<void(const std::string& remote, std::int64_t mtime)> set_remote_mtime;
  std::shared_ptr<void> keep;
};

struct ContractBackend {
  std::string name;
  ContractFeatures features;
  std::function<ContractCase()> open;
  // Cases this back end is known to fail, by case name, with the reason;
  // they are skipped (and listed here) until the back end is mended.
  std::map<std::string, std::string> known_faults;
};

}  // namespace wendrel::test
