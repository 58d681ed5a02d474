// The preferences file as it may be found on disk: read, and when usable
// written back in the file's own layout, which must read as the same record.

#include "fuzz_entry.h"
#include "ops/masks.h"
#include "prefs/prefs.h"

using namespace wendrel::app;

WENDREL_FUZZ_ENTRY(prefs) {
  const std::string text(wendrel::fuzz::as_text(data, size));
  auto prefs = parse_prefs_text(text);
  if (!prefs) return;
  const std::string saved = format_prefs(*prefs);
  WENDREL_FUZZ_CHECK(prefs, parse_prefs_text(saved) == prefs);
  (void)prefs_to_json(*prefs).dump();
  (void)wendrel::parse_masks(prefs->exclude_masks);
}
