#pragma once
// Edited copies whose last contents never reached the server outlive the
// run that made them. Each edit folder holds, beside the copy, a record of
// where the copy goes and of the copy's modification time when its contents
// were last known to be on the server (after the download and after every
// upload that succeeded). Before a private temporary folder is removed (this
// run's at its end, an abandoned one by the next run's sweep, so also after
// a crash or an update restart), every copy whose time differs from its
// record is moved into the data folder's "unsent-edits", where the next
// start lists it and the user uploads or discards it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "dispatch/reply.h"
#include "edit/edit_watch.h"
#include "sessions/sessions.h"

namespace wendrel::app {

// Where an edited copy goes and what the server last had.
struct EditRecord {
  std::string remote;  // the remote path
  std::string name;    // the copy's file name inside its folder
  ProtocolKind protocol = ProtocolKind::Sftp;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string bucket;
  std::optional<FileTime> uploaded;  // the copy's time when the server had its contents
};

// The server part of a record, from a session's settings.
void set_record_server(EditRecord& record, const ConnectConfig& config);
// "user@host:port" (and the bucket for S3), for the user's eyes.
std::string record_server_label(const EditRecord& record);

// Writes the record into the edit folder (a temporary renamed into place);
// false when it cannot be written.
bool write_edit_record(const std::string& folder, const EditRecord& record);
std::optional<EditRecord> read_edit_record(const std::string& folder);

// Moves every edited copy inside the private folder whose last contents are
// not on the server into the kept folder; each move is logged.
void keep_unsent_edits(const std::string& private_folder);

// The kept copies: [{id, name, remote, server, modified, protocol, host,
// port, user, bucket, session}] (modified in seconds since 1970; session the
// id of an open session to the copy's server, through which Upload sends
// it, or null), oldest first. The server fields let the page offer to
// connect to that server.
nlohmann::json list_unsent_edits(Sessions& sessions);
// Uploads a kept copy through an open session to the same server and drops
// it once the upload succeeded; "connect to {server} first" when no open
// session is.
Reply upload_unsent_edit(Sessions& sessions, const std::string& id);
// Deletes a kept copy.
Reply discard_unsent_edit(const std::string& id);

}  // namespace wendrel::app
