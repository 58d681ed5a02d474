#pragma once
// Process-wide settings the core reads without a lock.

#include <atomic>

namespace wendrel {

// Whether uploads write under a temporary name and rename into place.
// True from the start of the process; the preferences publish it.
inline std::atomic<bool> g_atomic_uploads{true};

}  // namespace wendrel
