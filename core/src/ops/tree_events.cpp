/*
 * Adapts a walk's event callback to the progress function a transfer calls.
 */
#include "ops/tree_events.h"

namespace wendrel {

ProgressFn forward_progress(const TreeCallback& cb) {
  return [&cb](std::uint64_t done, std::uint64_t total) { return cb(tree_event::Bytes{done, total}); };
}

}  // namespace wendrel
