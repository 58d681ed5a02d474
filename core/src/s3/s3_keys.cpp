/*
 * Turns remote paths into object keys and prefixes, turns the keys of a listing answer back into
 * single entry names, and reads its timestamps. All functions are pure and share no state. The two
 * naming functions strip the listing prefix first and then refuse what is not one plain name, so
 * they need the same prefix the listing was asked for.
 */
#include "s3/s3_keys.h"

#include <cctype>

namespace wendrel::s3 {
namespace {

std::string strip_leading_slashes(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  return path.substr(i);
}

// Text that does not start with the prefix comes back whole, so showable alone decides about it.
std::string strip_listing_prefix(const std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
  return text;
}

// A name that would walk out of the shown folder or name no entry at all.
bool showable(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Digits at text[pos, pos+n) as a number, or -1.
int digits(const std::string& text, size_t pos, size_t n) {
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Days from 1970-01-01 in the Gregorian calendar. The year is counted from March so that the leap
// day falls at its end: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, and the sum 719468
// less 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string object_key(const std::string& path) { return strip_leading_slashes(path); }

std::string folder_prefix(const std::string& path) {
  std::string rest = strip_leading_slashes(path);
  if (rest.empty()) return rest;
  if (rest.back() != '/') rest.push_back('/');
  return rest;
}

std::optional<std::string> folder_name_of(const std::string& common_prefix, const std::string& listing_prefix) {
  // For the prefix "docs/", "docs/a/" gives "a", while "docs//" shrinks to an empty name and is
  // refused.
  std::string name = strip_listing_prefix(common_prefix, listing_prefix);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (!showable(name)) return std::nullopt;
  return name;
}

std::optional<std::string> file_name_of(const std::string& key, const std::string& listing_prefix) {
  if (key == listing_prefix) return std::nullopt;
  std::string name = strip_listing_prefix(key, listing_prefix);
  if (!showable(name)) return std::nullopt;
  return name;
}

std::optional<std::int64_t> parse_rfc3339(const std::string& t) {
  // Nineteen characters reach through the seconds, which keeps the fixed indexes below in bounds.
  if (t.size() < 19) return std::nullopt;
  const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
  // Second 60 admits a leap second; it counts as the first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    size_t start = ++pos;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    const int oh = digits(t, pos + 1, 2), om = digits(t, pos + 4, 2);
    // digits gives -1 past the end, so testing om first proves that t[pos + 3] exists.
    if (oh < 0 || om < 0 || t[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted at the end: 12:00 at +02:00 has offset 7200 and becomes 10:00 UTC.
    offset = (oh * 3600 + om * 60) * (t[pos] == '+' ? 1 : -1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace wendrel::s3
