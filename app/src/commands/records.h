#pragma once
// Decoders of the list-shaped record arguments.

#include <nlohmann/json.hpp>

#include "dispatch/args.h"

namespace wendrel::app {

// RemoteFileList: a list of {"path": text, "size": u64} or [path, size].
RecordDecoding remote_file_list(const nlohmann::json& v);
// RenamePairs: a list of [old name, new name].
RecordDecoding rename_pairs(const nlohmann::json& v);
// EnqueueItems: a list of {"name", "isDir", "local", "remote", "overwrite"?}
// with "overwrite" 0 when left out.
RecordDecoding enqueue_items(const nlohmann::json& v);

}  // namespace wendrel::app
