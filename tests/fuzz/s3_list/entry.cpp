// One ListObjectsV2 page as a server may send it, and the folder and file
// names the listing makes of its prefixes and keys.

#include "fuzz_entry.h"
#include "s3/list_page.h"
#include "s3/s3_keys.h"

using namespace wendrel;

namespace {

void check_name(const std::optional<std::string>& name) {
  if (!name) return;
  WENDREL_FUZZ_CHECK(s3_list, !name->empty() && *name != "." && *name != "..");
  WENDREL_FUZZ_CHECK(s3_list, name->find('/') == std::string::npos);
}

}  // namespace

WENDREL_FUZZ_ENTRY(s3_list) {
  const std::string body(fuzz::as_text(data, size));
  auto page = s3::parse_list_page(body);
  if (!page.ok()) return;
  for (const std::string& listing_prefix : {std::string(), std::string("a/"), s3::folder_prefix("/a/b")}) {
    for (const auto& p : page->prefixes) check_name(s3::folder_name_of(p, listing_prefix));
    for (const auto& obj : page->objects) check_name(s3::file_name_of(obj.key, listing_prefix));
  }
  for (const auto& obj : page->objects) (void)s3::parse_rfc3339(obj.last_modified);
}
