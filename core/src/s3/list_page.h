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
  // IsTruncated: more pages follow.
  bool truncated = false;
  // The answer is in the older ListObjects form (a server that ignored
  // list-type=2): Marker and NextMarker, no continuation token.
  bool v1 = false;
  std::optional<std::string> next_marker;
};

// The common prefixes, objects, continuation token and paging facts of one
// page (element names matched by local name); Protocol when the XML or a
// Size is unusable.
Result<ListPage> parse_list_page(const std::string& body);

// Where the page after this one starts: the continuation token (the
// ListObjectsV2 form) or the marker (the older form: NextMarker, else the
// last key or folder of the page), nothing after the last page; Protocol
// when the page says more follow but gives no way to ask for them.
struct NextPage {
  std::string token;
  bool marker = false;  // token is a marker, not a continuation token
};
Result<std::optional<NextPage>> next_page_of(const ListPage& page);

}  // namespace wendrel::s3
