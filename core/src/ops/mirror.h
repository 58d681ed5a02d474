#pragma once
// The deletions of a mirror pass, worked out before any is made: the preview
// lists exactly what the run removes, and a run removes nothing when the
// source cannot be read.

#include <string>
#include <vector>

#include "base/result.h"
#include "ops/masks.h"
#include "ops/sync.h"
#include "transport/transport.h"

namespace wendrel {

struct MirrorDelete {
  std::string rel;    // relative path, components joined by "/"
  std::string path;   // the destination path (local or remote)
  bool tree = false;  // a real folder, removed with everything inside it
  // Upload only: a remote folder whose local twin is a file or other
  // non-folder, which has to go before that file can be copied.
  bool blocks_copy = false;
};

// Every entry a mirror pass removes, in walk order. Download: top-level
// local entries whose names the remote listing lacks (a local entry that is
// the same file as a source name's local path, as on a case-insensitive
// file system, stays). Upload: remote entries at any depth whose local twin
// is known to be absent (lstat says "not found" or "not a directory"; a
// dangling link is present), and remote folders whose local twin is not a
// folder. When the source cannot be listed or read, at any depth the pass
// needs, it fails with that error, and nothing is to be removed. It fails
// too, removing nothing, when the source is not fully known: a remote source
// folder the back end says is not a folder ("… is not a folder on the
// server, so nothing was deleted"), or entries of the source that couldn't
// be used (unparsed listing lines and server names that are not one plain
// component; local names that are not valid UTF-8, at every depth walked).
// An empty source against a destination with entries to remove is refused
// unless confirmed.
Result<std::vector<MirrorDelete>> plan_mirror_deletes(Transport& transport, const std::string& local_folder,
                                                      const std::string& remote_folder, SyncDirection direction,
                                                      const MaskList& masks, bool confirmed = false);

// Removes one planned entry; a failure is answered and otherwise ignored by
// the callers. A local link is removed as a link, never followed.
Status apply_mirror_delete(Transport& transport, SyncDirection direction, const MirrorDelete& entry);

}  // namespace wendrel
