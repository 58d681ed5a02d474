#pragma once
// The choices a caller makes for one transfer, taken from the user's
// preferences when the transfer starts; the core keeps none of them itself.

namespace wendrel {

struct TransferOptions {
  // An upload writes under a temporary name beside the target and renames it
  // into place once complete, so the target never holds part of a file; off,
  // it writes the target itself (which a retry may then continue).
  bool atomic_uploads = true;
};

}  // namespace wendrel
