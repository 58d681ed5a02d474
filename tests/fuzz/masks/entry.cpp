// Exclusion masks as the user types them (preferences, sync, keep-up) and a
// name they are matched against, split at the first NUL.

#include "fuzz_entry.h"
#include "ops/masks.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(masks) {
  auto [text, name] = fuzz::split_at_nul(fuzz::as_text(data, size));
  MaskList masks = parse_masks(text);
  std::size_t pos = 0;
  std::size_t pieces = 0;
  while (next_mask(text, pos)) {
    ++pieces;
    WENDREL_FUZZ_CHECK(masks, pos <= text.size() + 1);  // past the last separator at most
  }
  WENDREL_FUZZ_CHECK(masks, pieces == masks.size());
  for (const ExcludeMask& m : masks) {
    // Every byte and "*" match themselves.
    WENDREL_FUZZ_CHECK(masks, glob_match(m.pattern, m.pattern));
    (void)glob_match(m.pattern, name);
  }
  (void)glob_match(text, name);
  WENDREL_FUZZ_CHECK(masks, glob_match("*", name));
  (void)is_excluded(masks, name, true);
  (void)is_excluded(masks, name, false);
}
