#pragma once
// Applying one keep-up batch: the changed local paths are put in order (a
// folder before what lies in it, each path once), and each is uploaded or,
// with mirror, its remote twin deleted.

#include <string>
#include <vector>

#include "ops/masks.h"
#include "transport/transport.h"

namespace wendrel::app {

struct BatchResult {
  std::vector<std::string> uploaded;  // files, and folders as "rel/"
  std::vector<std::string> deleted;
  std::vector<std::string> errors;  // display texts of upload errors
  bool empty() const { return uploaded.empty() && deleted.empty() && errors.empty(); }
};

struct KeepUpTarget {
  std::string local;   // the watched folder, the root of relative paths
  std::string remote;  // its remote twin
  MaskList masks;
  bool mirror = false;
};

// Applies the changed paths (absolute local paths, in arrival order); paths
// outside the folder and the folder itself are passed over.
void apply_batch(Transport& transport, const KeepUpTarget& target, const std::vector<std::string>& paths,
                 BatchResult& result);

// After lost changes: uploads whatever differs from the remote folder and,
// with mirror, removes what the local folder lacks.
void apply_full_pass(Transport& transport, const KeepUpTarget& target, BatchResult& result);

}  // namespace wendrel::app
