#include "ftp/ftp_listing.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

#include "base/utf8.h"

namespace wendrel {

namespace {

// A line is matched against a compiled pattern with limits on the work one
// match may do, so a long hostile line costs a bounded time and no stack.
class LinePattern {
 public:
  explicit LinePattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_UTF_CHECK, &err, &offset, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context_, 200000);
    pcre2_set_depth_limit(context_, 10000);
  }
  ~LinePattern() {
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
  }
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  // The groups 0..n of a whole-line match (empty text for a group that took
  // no part). The patterns match UTF-8, so a line is matched in the
  // reversible text form of names that are not UTF-8, and each group is
  // turned back into the line's own bytes (group ends fall between
  // characters, so each gives back exactly its bytes).
  std::optional<std::vector<std::string>> match(const std::string& raw) const {
    if (!code_) return std::nullopt;
    const std::string line = name_to_text(raw);
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md.get(), context_);
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::uint32_t groups = pcre2_get_ovector_count(md.get());
    std::vector<std::string> out;
    for (std::uint32_t g = 0; g < groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) out.emplace_back();
      else out.push_back(name_from_text(std::string_view(line).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
    }
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* context_ = nullptr;
};

// The nine permission characters may be followed by one marker (SELinux
// ".", ACL "+", extended attributes "@"). The name starts after the one
// blank that follows the date, so blanks that begin a name are kept.
const LinePattern& unix_pattern() {
  static const LinePattern p(
      R"(^([\-ld])([\-rwxsStT]{9})[.+@]?\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4})) (.+)$)");
  return p;
}

// The same line when owner and group hold blanks or the group is missing:
// the size is the number right before the date.
const LinePattern& unix_loose_pattern() {
  static const LinePattern p(
      R"(^([\-ld])([\-rwxsStT]{9})[.+@]?\s+(\d+)\s+(.+?)()\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4})) (.+)$)");
  return p;
}

// The year has two digits or four (IIS), and the time is on a 12-hour clock
// with AM or PM or, without them, on a 24-hour one (Windows CE).
const LinePattern& dos_pattern() {
  static const LinePattern p(
      R"(^(\d{2}\-\d{2}\-(?:\d{4}|\d{2})\s+\d{2}:\d{2}(?:\s*[AP]M)?)\s+(<DIR>)?([\d,]*)\s+(.+)$)");
  return p;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A plain ASCII decimal number that fits the type.
template <class T>
std::optional<T> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int> parse_month(const std::string& word) {
  static const char* const kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
  std::string lower;
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (int m = 0; m < 12; ++m) {
    std::string name = kNames[m];
    if (lower == name || lower == name.substr(0, 3)) return m + 1;
  }
  return std::nullopt;
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<std::int64_t> mtime_of(std::int64_t t) {
  if (t < 1) return std::nullopt;
  return t;
}

// The date field of a Unix line: "Mon DD YYYY" (start of that day) or
// "Mon DD HH:MM" (the year is the one that puts the date no more than a day
// into the future: a December file listed in January is from last year).
std::optional<std::optional<std::int64_t>> unix_date(const std::string& field, std::int64_t now) {
  auto words = split_words(field);
  if (words.size() != 3) return std::nullopt;
  auto month = parse_month(words[0]);
  auto day = parse_number<int>(words[1]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // A month name in another language: the entry is kept without a time
  // rather than left out of the listing.
  if (!month) return std::optional<std::int64_t>{};
  const std::string& last = words[2];
  std::size_t colon = last.find(':');
  if (colon == std::string::npos) {
    auto year = parse_number<int>(last);
    if (!year) return std::nullopt;
    auto t = utc_seconds(*year, *month, *day, 0, 0, 0);
    if (!t) return std::nullopt;
    return mtime_of(*t);
  }
  auto hour = parse_number<int>(last.substr(0, colon));
  auto minute = parse_number<int>(last.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  std::time_t now_t = static_cast<std::time_t>(now);
  std::tm now_tm{};
  gmtime_r(&now_t, &now_tm);
  int year = now_tm.tm_year + 1900;
  auto this_year = utc_seconds(year, *month, *day, *hour, *minute, 0);
  if (this_year && *this_year <= now + 86400) return mtime_of(*this_year);
  auto last_year = utc_seconds(year - 1, *month, *day, *hour, *minute, 0);
  if (last_year) return mtime_of(*last_year);
  if (this_year) return mtime_of(*this_year);
  return std::nullopt;
}

std::optional<FileEntry> parse_unix_line(const std::string& line, std::int64_t now, bool* clock = nullptr) {
  auto g = unix_pattern().match(line);
  if (!g) g = unix_loose_pattern().match(line);
  if (!g) return std::nullopt;
  const std::string& type = (*g)[1];
  auto size = parse_number<std::uint64_t>((*g)[6]);
  if (!size) return std::nullopt;
  auto mtime = unix_date((*g)[7], now);
  if (!mtime) return std::nullopt;
  if (clock) *clock = (*g)[7].find(':') != std::string::npos && mtime->has_value();
  FileEntry e;
  e.is_dir = type == "d";
  e.is_symlink = type == "l";
  e.size = *size;
  e.mtime = *mtime;
  e.name = (*g)[8];
  if (e.is_symlink) {
    std::size_t arrow = e.name.find(" -> ");
    if (arrow != std::string::npos) e.name.resize(arrow);
  }
  return e;
}

// "MM-DD-YY" or "MM-DD-YYYY", white space, "HH:MM" then AM or PM directly
// after the minute, or "HH:MM" alone on a 24-hour clock.
std::optional<std::optional<std::int64_t>> dos_date(const std::string& field) {
  if (field.size() < 8 || field[2] != '-' || field[5] != '-') return std::nullopt;
  auto month = parse_number<int>(field.substr(0, 2));
  auto day = parse_number<int>(field.substr(3, 2));
  std::size_t i = 6;
  while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i]))) ++i;
  const std::size_t year_digits = i - 6;
  if (year_digits != 2 && year_digits != 4) return std::nullopt;
  auto year_field = parse_number<int>(field.substr(6, year_digits));
  if (i >= field.size() || !is_ascii_space(field[i])) return std::nullopt;
  while (i < field.size() && is_ascii_space(field[i])) ++i;
  std::string rest = field.substr(i);
  if ((rest.size() != 7 && rest.size() != 5) || rest[2] != ':') return std::nullopt;
  auto hour = parse_number<int>(rest.substr(0, 2));
  auto minute = parse_number<int>(rest.substr(3, 2));
  if (!month || !day || !year_field || !hour || !minute || *minute > 59) return std::nullopt;
  int h = *hour;
  if (rest.size() == 7) {
    const std::string half = rest.substr(5);
    if (*hour < 1 || *hour > 12 || (half != "AM" && half != "PM")) return std::nullopt;
    h = *hour % 12 + (half == "PM" ? 12 : 0);
  } else if (h > 23) {
    return std::nullopt;
  }
  int year = *year_field;
  if (year_digits == 2) year = year < 70 ? 2000 + year : 1900 + year;
  auto t = utc_seconds(year, *month, *day, h, *minute, 0);
  if (!t) return std::nullopt;
  return mtime_of(*t);
}

std::optional<FileEntry> parse_dos_line(const std::string& line) {
  auto g = dos_pattern().match(line);
  if (!g) return std::nullopt;
  auto mtime = dos_date((*g)[1]);
  if (!mtime) return std::nullopt;
  FileEntry e;
  e.mtime = *mtime;
  if ((*g)[2] == "<DIR>") {
    e.is_dir = true;
  } else {
    auto size = parse_number<std::uint64_t>((*g)[3]);
    if (!size) return std::nullopt;
    e.size = *size;
  }
  e.name = (*g)[4];
  // A name of blanks only names nothing the server could find again.
  if (e.name.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return e;
}

// "total N" (or "Gesamt N", "insgesamt N" where ls speaks German): the
// block count ls writes first, not an entry.
bool is_total_line(const std::string& line) {
  auto words = split_words(line);
  if (words.size() != 2 || !parse_number<std::uint64_t>(words[1])) return false;
  std::string word;
  for (char c : words[0]) word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return word == "total" || word == "gesamt" || word == "insgesamt";
}

}  // namespace

std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > dim) return std::nullopt;
  // Days from 1970-01-01 of a proleptic Gregorian date.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::vector<std::string> split_listing_lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t nl = data.find('\n', start);
    std::size_t end = nl == std::string::npos ? data.size() : nl;
    std::size_t stop = end;
    if (stop > start && data[stop - 1] == '\r') --stop;
    if (stop > start) lines.push_back(data.substr(start, stop - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<FileEntry> parse_list_line(const std::string& line, std::int64_t now) {
  if (auto e = parse_unix_line(line, now)) return e;
  return parse_dos_line(line);
}

std::vector<FileEntry> parse_listing(const std::vector<std::string>& lines, std::int64_t now, std::size_t* skipped,
                                     std::vector<bool>* clock) {
  std::vector<FileEntry> entries;
  std::size_t unread = 0;
  if (clock) clock->clear();
  for (const std::string& line : lines) {
    bool with_clock = false;
    auto e = parse_unix_line(line, now, &with_clock);
    if (!e) e = parse_dos_line(line);
    if (!e) {
      if (!is_total_line(line)) ++unread;
      continue;
    }
    if (e->name == "." || e->name == "..") continue;
    // These names would break the listing's contract (and "/" in a name
    // would let a tree walk step outside the folder it lists).
    if (e->name.empty() || e->name.find('/') != std::string::npos) {
      ++unread;
      continue;
    }
    entries.push_back(std::move(*e));
    if (clock) clock->push_back(with_clock);
  }
  if (skipped) *skipped = unread;
  return entries;
}

}  // namespace wendrel

namespace wendrel {

std::optional<MlsdLine> parse_mlsd_line(const std::string& line) {
  // "fact=value;fact=value; name": the facts end at the first blank, and the
  // name is everything after it, exactly.
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  MlsdLine out;
  out.entry.name = line.substr(blank + 1);
  bool typed = false;
  std::size_t i = 0;
  const std::string facts = line.substr(0, blank);
  while (i < facts.size()) {
    std::size_t end = facts.find(';', i);
    if (end == std::string::npos) end = facts.size();
    const std::string fact = facts.substr(i, end - i);
    i = end + 1;
    const std::size_t eq = fact.find('=');
    if (eq == std::string::npos) continue;
    std::string key;
    for (char c : fact.substr(0, eq)) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const std::string value = fact.substr(eq + 1);
    std::string lower;
    for (char c : value) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (key == "type") {
      typed = true;
      if (lower == "file") out.kind = MlsdLine::Kind::Entry;
      else if (lower == "dir") out.kind = MlsdLine::Kind::Entry, out.entry.is_dir = true;
      else if (lower == "cdir" || lower == "pdir") out.kind = MlsdLine::Kind::Self;
      else if (lower.rfind("os.unix=slink", 0) == 0 || lower.rfind("os.unix=symlink", 0) == 0)
        out.kind = MlsdLine::Kind::Entry, out.entry.is_symlink = true;
      else out.kind = MlsdLine::Kind::Other;
    } else if (key == "size") {
      auto size = parse_number<std::uint64_t>(value);
      if (!size) return std::nullopt;
      out.entry.size = *size;
    } else if (key == "modify") {
      const std::string digits = value.substr(0, value.find('.'));
      if (digits.size() != 14 || !parse_number<std::uint64_t>(digits)) return std::nullopt;
      auto num = [&](std::size_t at, std::size_t len) { return *parse_number<int>(digits.substr(at, len)); };
      auto t = utc_seconds(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2));
      if (!t) return std::nullopt;
      out.entry.mtime = mtime_of(*t);
    }
  }
  if (!typed) return std::nullopt;
  return out;
}

std::vector<FileEntry> parse_mlsd_listing(const std::vector<std::string>& lines, std::size_t* skipped) {
  std::vector<FileEntry> entries;
  std::size_t unread = 0;
  for (const std::string& line : lines) {
    auto m = parse_mlsd_line(line);
    if (m && m->kind == MlsdLine::Kind::Self) continue;
    if (!m || m->kind != MlsdLine::Kind::Entry || m->entry.name.empty() || m->entry.name == "." ||
        m->entry.name == ".." || m->entry.name.find('/') != std::string::npos) {
      ++unread;
      continue;
    }
    entries.push_back(std::move(m->entry));
  }
  if (skipped) *skipped = unread;
  return entries;
}

}  // namespace wendrel

namespace wendrel {

std::optional<std::string> list_line_link_target(const std::string& line) {
  auto g = unix_pattern().match(line);
  if (!g) g = unix_loose_pattern().match(line);
  if (!g || (*g)[1] != "l") return std::nullopt;
  const std::string& name = (*g)[8];
  const std::size_t arrow = name.find(" -> ");
  if (arrow == std::string::npos || arrow + 4 >= name.size()) return std::nullopt;
  return name.substr(arrow + 4);
}

std::optional<std::uint32_t> list_line_mode(const std::string& line) {
  auto g = unix_pattern().match(line);
  if (!g) g = unix_loose_pattern().match(line);
  if (!g || (*g)[1] != "-") return std::nullopt;
  const std::string& p = (*g)[2];
  std::uint32_t mode = 0;
  static const char kBits[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    const char c = p[static_cast<std::size_t>(i)];
    const bool exec_slot = i % 3 == 2;
    if (c == kBits[i] || (exec_slot && (c == 's' || c == 't'))) mode |= 1u << (8 - i);
    if (exec_slot && (c == 's' || c == 'S')) mode |= i == 2 ? 04000u : 02000u;
    if (exec_slot && (c == 't' || c == 'T') && i == 8) mode |= 01000u;
  }
  return mode;
}

std::optional<std::uint32_t> mlst_unix_mode(const std::string& reply) {
  std::string lower;
  for (char c : reply) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const std::size_t at = lower.find("unix.mode=");
  if (at == std::string::npos || (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ')) return std::nullopt;
  std::uint32_t mode = 0;
  std::size_t i = at + 10, digits = 0;
  for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '7' && digits < 6; ++i, ++digits)
    mode = mode * 8 + static_cast<std::uint32_t>(lower[i] - '0');
  if (digits == 0 || i >= lower.size() || lower[i] != ';') return std::nullopt;
  return mode & 07777u;
}

}  // namespace wendrel
