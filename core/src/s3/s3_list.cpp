// Listing one folder: ListObjectsV2 with the delimiter "/", every page.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

#include "s3/list_page.h"
#include "s3/s3_keys.h"
#include "s3/s3_transport.h"

namespace wendrel {
namespace {

using s3::ListPage;

// Child text of an element, matched by local name (namespaces ignored).
pugi::xml_node child(const pugi::xml_node& node, const char* name) {
  for (auto c : node.children()) {
    const char* n = c.name();
    const char* colon = std::strchr(n, ':');
    if (std::strcmp(colon ? colon + 1 : n, name) == 0) return c;
  }
  // The empty node reads as empty text, so a missing Key gives an empty key, while a missing Size
  // is refused by the caller.
  return {};
}

}  // namespace

// Reads one page in a single pass, whatever order the elements come in. Unknown elements are
// skipped; broken XML, another root element or a bad Size fails the whole page.
Result<ListPage> s3::parse_list_page(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return CoreError::protocol(std::string("cannot decode the listing: ") + parsed.description());
  auto root = child(doc, "ListBucketResult");
  if (!root) return CoreError::protocol("cannot decode the listing: no ListBucketResult element");
  ListPage page;
  // Elements that tell the two listing versions apart. They are only gathered here and weighed
  // after the loop, because a later element can still overturn the answer.
  bool v1_facts = false;
  bool v2_facts = false;
  for (auto node : root.children()) {
    std::string name = node.name();
    if (auto colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
    if (name == "CommonPrefixes") {
      page.prefixes.emplace_back(child(node, "Prefix").text().get());
    } else if (name == "Contents") {
      ListPage::Object obj;
      obj.key = child(node, "Key").text().get();
      obj.last_modified = child(node, "LastModified").text().get();
      const std::string size = child(node, "Size").text().get();
      char* end = nullptr;
      // strtoull reports overflow through errno, which it never clears itself. It also accepts a
      // leading minus and wraps the value, hence the separate test for '-'.
      errno = 0;
      unsigned long long v = std::strtoull(size.c_str(), &end, 10);
      if (size.empty() || *end != '\0' || errno != 0 || size[0] == '-')
        return CoreError::protocol("cannot decode the listing: bad Size \"" + size + "\"");
      obj.size = v;
      page.objects.push_back(std::move(obj));
    } else if (name == "NextContinuationToken") {
      std::string token = node.text().get();
      // An empty token counts as none, so paging falls back to the truncated flag.
      if (!token.empty()) page.next_token = token;
    } else if (name == "IsTruncated") {
      page.truncated = std::string(node.text().get()) == "true";
    } else if (name == "Marker" || name == "NextMarker") {
      v1_facts = true;
      std::string marker = node.text().get();
      if (name == "NextMarker" && !marker.empty()) page.next_marker = marker;
    } else if (name == "KeyCount" || name == "ContinuationToken" || name == "StartAfter") {
      v2_facts = true;
    }
  }
  // One version 2 element or a token outweighs any marker, and a page with neither kind of element
  // is not taken as version 1.
  page.v1 = v1_facts && !v2_facts && !page.next_token;
  return page;
}

// Decides how to go on, in order of trust: a token continues even when the page does not say it is
// truncated, an untruncated page ends the listing, and markers are used only for a version 1 page.
// An empty optional means the last page; an error means more entries follow but cannot be reached.
Result<std::optional<s3::NextPage>> s3::next_page_of(const ListPage& page) {
  if (page.next_token) return std::optional(NextPage{*page.next_token, false});
  if (!page.truncated) return std::optional<NextPage>{};
  if (!page.v1) return CoreError::protocol("the listing says more entries follow but gives no continuation token");
  if (page.next_marker) return std::optional(NextPage{*page.next_marker, true});
  // Without NextMarker the next page starts after the last name of this one.
  std::string last;
  // Keys and prefixes arrive in separate lists, so the later of both is needed: with key "a/x" and
  // prefix "a/y/" the next page starts after "a/y/". Taking the keys alone would fetch "a/y/"
  // again.
  for (const auto& o : page.objects) last = std::max(last, o.key);
  for (const auto& p : page.prefixes) last = std::max(last, p);
  if (last.empty()) return CoreError::protocol("the listing says more entries follow but names none to go on from");
  return std::optional(NextPage{last, true});
}

Result<bool> S3Transport::folder_exists(const std::string& path) {
  const std::string prefix = s3::folder_prefix(path);
  // Any one key under the prefix (no delimiter: deeper keys count too).
  s3::Params query = {{"list-type", "2"}, {"prefix", prefix}, {"max-keys", "1"}};
  auto resp = bucket_.request("GET", "", query, {}, nullptr, true);
  if (!resp.ok()) return std::move(resp).error();
  // The root is answered only after the request, so an unreachable or refusing bucket still gives
  // an error. Its body is not parsed.
  if (prefix.empty()) return true;
  auto page = s3::parse_list_page(resp->body);
  if (!page.ok()) return std::move(page).error();
  return !page->objects.empty() || !page->prefixes.empty();
}

// Fetches every page before building any entry, so a failure on a later page returns an error and
// never a partial listing.
Result<std::vector<FileEntry>> S3Transport::list(const std::string& path) {
  const std::string prefix = s3::folder_prefix(path);
  // Reset before the first request, so a failed listing does not leave the count of an earlier
  // one.
  last_list_unusable_ = 0;
  std::vector<ListPage> pages;
  std::size_t held = 0;  // keys and prefixes of the pages so far
  std::optional<s3::NextPage> from;
  for (;;) {
    s3::Params query = {{"list-type", "2"}, {"prefix", prefix}, {"delimiter", "/"}};
    // The token goes back under the parameter it came from: a marker for version 1 paging, a
    // continuation token otherwise.
    if (from) query.emplace_back(from->marker ? "marker" : "continuation-token", from->token);
    auto resp = bucket_.request("GET", "", query, {}, nullptr, true);
    if (!resp.ok()) return std::move(resp).error();
    auto page = s3::parse_list_page(resp->body);
    if (!page.ok()) return std::move(page).error();
    auto next = s3::next_page_of(*page);
    if (!next.ok()) return std::move(next).error();
    held += page->objects.size() + page->prefixes.size();
    // Checked before the page is kept, and names that are later left out count too, which bounds
    // the memory held.
    if (held > kMaxListEntries) return too_many_entries(path);
    pages.push_back(std::move(page).value());
    if (!*next) break;
    // A server that hands back the token it was given would page forever.
    if (from && next->value().token == from->token)
      return CoreError::protocol(from->marker ? "the listing repeats its marker"
                                              : "the listing repeats its continuation token");
    from = std::move(*next);
  }
  // Entries keep page order, folders before files within a page. Names may repeat: "docs/a" and
  // "docs/a/b" give both a file and a folder called "a".
  std::vector<FileEntry> entries;
  for (const auto& page : pages) {
    for (const auto& p : page.prefixes) {
      auto name = s3::folder_name_of(p, prefix);
      if (!name) {
        ++last_list_unusable_;
        continue;
      }
      FileEntry e;
      e.name = *name;
      e.is_dir = true;
      entries.push_back(std::move(e));
    }
    for (const auto& obj : page.objects) {
      auto name = s3::file_name_of(obj.key, prefix);
      if (!name) {
        if (obj.key != prefix) ++last_list_unusable_;
        continue;
      }
      FileEntry e;
      e.name = *name;
      e.size = obj.size;
      // A date that does not parse gives no time, but the file is still listed.
      e.mtime = s3::parse_rfc3339(obj.last_modified);
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

}  // namespace wendrel
