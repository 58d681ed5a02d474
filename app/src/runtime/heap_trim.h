#pragma once
// Handing freed heap back to the system. glibc keeps what a thread freed in
// that thread's arena; after a burst of work on many threads (a batch of
// transfers on every session's workers, a run of large answers) hundreds of
// MiB can sit free in dozens of arenas, resident, until something trims them.

namespace wendrel::app {

// Trims every arena on a thread of its own (malloc_trim walks them all, so
// no caller pays for it); a trim asked for while one runs is the same trim.
void trim_heap_soon();

}  // namespace wendrel::app
