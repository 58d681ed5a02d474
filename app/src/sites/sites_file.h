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

// The sites of a file's text, or none when the text breaks the accepted forms.
std::optional<std::vector<Site>> parse_site_list(const std::string& text);
// The written form: two-space indentation, all 18 keys, "[]" for none, no
// line break at the end.
std::string serialize_site_list(const std::vector<Site>& sites);

// The saved sites in file order; empty when the file is missing or unreadable.
std::vector<Site> load_sites();
// Writes the whole list (callers sort first) through a temporary file that is
// synced and renamed over the old one; answers an error text.
std::optional<std::string> save_sites(const std::vector<Site>& sites);

// Held by every load-change-save cycle of the sites file (site commands,
// imports), from the load to the end of the save.
std::mutex& sites_file_lock();

// The message of an unreadable file moved aside by the last save, once.
std::optional<std::string> take_sites_file_notice();

}  // namespace wendrel::app
