#pragma once
// Exclusion masks: name patterns that keep files and folders out of folder
// transfers, synchronisation and keep-up, and the matcher behind them (which
// the remote find uses too).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

struct ExcludeMask {
  std::string pattern;    // without the folder marker; may be empty
  bool dir_only = false;  // the mask applies to folders only
  bool operator==(const ExcludeMask&) const = default;
};

using MaskList = std::vector<ExcludeMask>;

// The next mask of a ";"-separated mask text, starting at pos (advanced past
// the piece it read), or nothing once the text is used up. Pieces are trimmed
// of Unicode white space; empty pieces are passed over; one trailing "/" makes
// the mask folder-only.
std::optional<ExcludeMask> next_mask(std::string_view text, std::size_t& pos);

// Every mask of the text, in the order the pieces stand. Never fails.
MaskList parse_masks(std::string_view text);

// True when the whole name matches the whole pattern: "*" matches any run of
// bytes (none included), every other byte matches itself, ASCII letters
// without regard to case. Runs in time linear in the pattern and name.
bool glob_match(std::string_view pattern, std::string_view name);

// The exclusion test of the tree walks: a folder is excluded by any mask that
// matches its name; anything else only by masks that are not folder-only.
bool is_excluded(const MaskList& masks, std::string_view name, bool is_folder);

}  // namespace wendrel
