#pragma once
// The saved-sites file: ~/.config/wendrel/sites-ornic.json, one JSON array
// of site objects. Read whole and written whole; a file that exists but can't
// be read is moved aside before the next write instead of being overwritten.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sites/site.h"

namespace wendrel::app {

// The file's location, or none when neither HOME nor USERPROFILE is set.
std::optional<std::filesystem::path> sites_file_path();

// What a load-change-save cycle starts from: the sites, or why no change may
// be written. A read that fails is made once more. A missing file is an
// empty list; a file whose text breaks the
// accepted forms is moved aside first (the user is told through
// take_sites_file_notice) and the cycle starts from an empty list; a file
// that can't be read at all (no access, an I/O error) fails the cycle, so a
// passing read failure never turns into a file that holds only the change.
struct SitesForChange {
  std::vector<Site> sites;
  std::optional<std::string> error;  // set: write nothing, answer this
};
// Call with sites_file_lock() held, and keep it until the save has ended.
SitesForChange load_sites_for_change();

// The sites of a file's text, or none when the text breaks the accepted forms.
std::optional<std::vector<Site>> parse_site_list(const std::string& text);
// The written form: two-space indentation, all 18 keys, "[]" for none, no
// line break at the end.
std::string serialize_site_list(const std::vector<Site>& sites);

// The saved sites in file order; empty when the file is missing or unreadable.
std::vector<Site> load_sites();
// Writes the whole list (callers sort first) through a temporary file that is
// synced and renamed over the old one; answers an error text. A change writes
// only a list that came from load_sites_for_change.
std::optional<std::string> save_sites(const std::vector<Site>& sites);

// Held by every load-change-save cycle of the sites file (site commands,
// imports), from the load to the end of the save.
std::mutex& sites_file_lock();

// The message of an unreadable file moved aside by the last save, once.
std::optional<std::string> take_sites_file_notice();

}  // namespace wendrel::app
