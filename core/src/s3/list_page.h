#pragma once
// One page of a ListObjectsV2 answer, read from its XML.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wendrel::s3 {

struct ListPage {
  std::vector<std::string> prefixes;
  struct Object {
    std::string key;
    std::string last_modified;
    std::uint64_t size = 0;
  };
  std::vector<Object> objects;
  std::optional<std::string> next_token;
};

// The common prefixes, objects and continuation token of one page (element
// names matched by local name); Protocol when the XML or a Size is unusable.
Result<ListPage> parse_list_page(const std::string& body);

}  // namespace wendrel::s3
