#pragma once
// What the transport contract needs to know of one back end: how to open a
// transport on an empty remote folder, and what the protocol is where its
// transport declares nothing. What a back end can do (chmod, commands,
// server-side copy, resume) the cases ask its features(), as the program
// does; an operation it lacks must answer its fixed not-supported text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "transport/transport.h"

namespace wendrel::test {

// Properties of the protocol itself, which no caller decides on and so no
// features() declares: whether times are kept, whether folders exist, what
// a listing carries.
struct ProtocolShape {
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
  // Why listing a folder the server refuses to the user fails. FTP answers
  // a refused folder and a missing one with the same 550.
  ErrorReason refusal_reason = ErrorReason::PermissionDenied;
  // Why renaming a name that is not there fails.
  ErrorReason missing_rename_reason = ErrorReason::NotFound;
};

// One case's view of a back end: a connected transport, an empty folder
// for the case (no trailing "/"), and what keeps the folder alive.
struct ContractCase {
  std::unique_ptr<Transport> transport;
  std::string folder;
  // Sets a remote file's modification time behind the transport's back
  // (empty where the server offers no way to).
  std::function<void(const std::string& remote, std::int64_t mtime)> set_remote_mtime;
  // Makes the server refuse to list a folder to the user, behind the
  // transport's back (empty where the rig has no way to).
  std::function<void(const std::string& remote_folder)> refuse_listing;
  std::shared_ptr<void> keep;
};

struct ContractBackend {
  std::string name;
  ProtocolShape shape;
  std::function<ContractCase()> open;
  // Cases this back end is known to fail, by case name, with the reason;
  // they are skipped (and listed here) until the back end is mended.
  std::map<std::string, std::string> known_faults;
};

}  // namespace wendrel::test
