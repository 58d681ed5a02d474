#pragma once
// Whether a folder transfer in the skip-existing or only-newer mode left any
// source file out. The walkers report only the files they copy, so the
// source files the walk would visit are counted and compared with the
// copied ones; a moved folder must keep its source when any was left out.

#include <cstdint>
#include <optional>
#include <string>

#include "ops/masks.h"
#include "transport/transport.h"

namespace wendrel::app {

// The files of a local tree an upload walk visits (masks applied, links
// counted as files, folders walked); none when the tree cannot be read.
std::optional<std::uint64_t> count_local_files(const std::string& folder, const MaskList& masks);

// The files of a remote tree a download walk visits (masks applied, links
// to folders passed over); none when a folder cannot be listed or the tree
// goes deeper than the walks do (kMaxWalkDepth).
std::optional<std::uint64_t> count_remote_files(Transport& transport, const std::string& folder, const MaskList& masks);

}  // namespace wendrel::app
