#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel::app {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

// Parses a version; a leading "v" is allowed. Nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b (build
// metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace wendrel::app
