/*
 * Turns a text into the normal form of an absolute URL, or answers that it is none. parse_url
 * trims the text, reads the scheme, cuts off fragment and query, and then treats the rest as
 * opaque text, as a path without a host, or as an authority followed by a path. The helpers escape
 * each part with its own character set, check the host and resolve dot segments. A helper that
 * meets a forbidden host returns nullopt, which ends the whole parse. Nothing is kept between
 * calls.
 */
#include "links/url.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii.h"

namespace wendrel::app {
namespace {

// Plain ASCII comparisons do not depend on the locale and accept negative char values, unlike the
// <cctype> functions.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int special_scheme_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Path contains Query, and Userinfo contains Path, so a character added to an inner set is escaped
// in the outer ones too. Fragment stands apart: it escapes the backtick but not "#".
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path: return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// "%" is in none of the sets, so an escape already present stays as it is ("%20" does not become
// "%2520") and encoding a result again changes nothing.
std::string encode(std::string_view s, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The byte must be unsigned, or the shift below could index before the hex table. 0xE9 gives
    // 14 and 9, so "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape such as "%4" or "%zz" is copied literally and is no error.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One part of an IPv4 address written in decimal, octal (leading 0) or hex (0x).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here empty, and it counts as zero; an octal part keeps at least one
  // digit.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d = hex_value(c);
    // hex_value also knows digits beyond the radix, so the second test is what refuses "08" as
    // octal or "1a" as decimal.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap, just under 2^40, keeps the 64-bit value from wrapping however long the part is.
    // Numbers above 32 bits that pass here are refused by the limit in parse_ipv4.
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return v;
}

// The host's dot-separated labels, one empty last label (a trailing dot) left out.
std::vector<std::string> dot_labels(const std::string& host) {
  // Starting with one empty label keeps labels.back() valid even for an empty host.
  std::vector<std::string> labels{""};
  for (char c : host) {
    if (c == '.') labels.emplace_back();
    else labels.back() += c;
  }
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  return labels;
}

bool ends_in_number(const std::string& host) {
  const std::vector<std::string> labels = dot_labels(host);
  const std::string& last = labels.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  // Digits alone decide, even when they are no valid number: "a.08" must go to parse_ipv4 and fail
  // there, not pass as a name.
  if (digits) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(const std::string& host) {
  const std::vector<std::string> parts = dot_labels(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (const auto& p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - nums.size(); ++i) limit *= 256;
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  // The first part moves up 24 bits, the next 16, then 8. The range checks above keep the parts
  // from overlapping.
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// A character no host may hold.
bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A character no domain may hold: those, every control and space, '%', and
// anything beyond ASCII (domains beyond ASCII need IDNA, which no link this
// program takes needs).
bool forbidden_domain_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // The domain is already decoded here, so a "%" comes from a broken escape or from "%25".
  return c <= 0x20 || c >= 0x7F || ch == '%' || forbidden_host_char(ch);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 3) return std::nullopt;
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
      out += lower(c);
    }
    return out + "]";
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(c)) return std::nullopt;
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before the checks so that they see the real characters: "a%2Fb.com" is refused
  // for its slash.
  std::string domain = percent_decode(input);
  std::string out;
  for (char ch : domain) {
    if (forbidden_domain_char(ch)) return std::nullopt;
    out += lower(ch);
  }
  if (out.empty()) return std::nullopt;
  if (ends_in_number(out)) return parse_ipv4(out);
  return out;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// An escaped dot counts as a dot, so lengths 2, 4 and 6 stand for none, one or both dots written
// as "%2e".
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.";
  if (s.size() == 6) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == "%2e%2e";
  }
  return false;
}

std::string serialize_path(std::string_view path, bool special) {
  std::vector<std::string> segs;
  if (path.empty()) return special ? "/" : "";
  // The path starts with a separator; split what follows it.
  std::string_view rest = path.substr(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < rest.size() && !(rest[end] == '/' || (special && rest[end] == '\\'))) ++end;
    std::string_view seg = rest.substr(start, end - start);
    bool last = end >= rest.size();
    if (double_dot(seg)) {
      // At the root there is nothing to remove, so surplus ".." segments are dropped: "/../a"
      // gives "/a".
      if (!segs.empty()) segs.pop_back();
      // The empty segment keeps the closing slash: "/a/b/.." becomes "/a/", not "/a".
      if (last) segs.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segs.emplace_back();
    } else {
      segs.push_back(encode(seg, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  if (out.empty() && special) out = "/";
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Leading and trailing controls and blanks go; tabs and line breaks anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The views taken further down (rest, authority, host_text) point into this string, so it must
  // not change once the scheme is read.
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  // A drive path such as "C:\x" passes as a URL with scheme "c", so callers must compare the
  // scheme as well.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t colon = 0;
  std::string scheme;
  for (; colon < input.size(); ++colon) {
    char c = input[colon];
    if (c == ':') break;
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme += lower(c);
  }
  if (colon >= input.size()) return std::nullopt;
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool special = is_special(scheme);
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Split off fragment and query first; they end the URL.
  std::optional<std::string> fragment, query;
  // The fragment goes first because a "?" after "#" belongs to it: "x:a#b?c" has the fragment
  // "b?c" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::string href = scheme + ":";
  bool opaque = false;
  std::string_view path_part;
  if (special && scheme != "file") {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    // Only these two separators are dropped, so a third one starts the path and leaves the host
    // empty.
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_sep(rest.front())) {
    // A path without a host ("scheme:/a").
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
      // The query must be cut off before serialize_path, which would escape its "?" as part of the
      // path.
      query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
      rest = rest.substr(0, q);
    }
    std::string path = serialize_path(rest, special);
    // A file link always has a host, empty here ("file:/a" is "file:///a"),
    // so its path can never read back as one. Other links without a host
    // whose path starts with an empty segment ("x:/a/..//b") would read back
    // as naming the host "b": "/." goes before it, as the URL standard
    // writes it ("x:/.//b").
    if (scheme == "file") href += "//";
    else if (!special && path.rfind("//", 0) == 0) href += "/.";
    href += path;
    if (query) href += "?" + *query;
    if (fragment) href += "#" + *fragment;
    return ParsedUrl{scheme, href};
  } else {
    // Without a leading slash the text is kept apart from escapes: "sftp:a/../b" parses, and its
    // dots stay.
    opaque = scheme != "file";
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }
  if (opaque) {
    href += encode(rest, EncodeSet::C0);
  } else {
    std::size_t auth_end = 0;
    while (auth_end < rest.size() && !is_sep(rest[auth_end])) ++auth_end;
    std::string_view authority = rest.substr(0, auth_end);
    path_part = rest.substr(auth_end);
    std::string userinfo;
    // The last "@" ends the user part; earlier ones are escaped, so "u@x@h" becomes "u%40x@h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view ui = authority.substr(0, at);
      authority = authority.substr(at + 1);
      // The first colon separates user and password; later colons belong to the password and
      // become "%3A".
      auto c = ui.find(':');
      std::string user = encode(ui.substr(0, c), EncodeSet::Userinfo);
      std::string pass = c == std::string_view::npos ? "" : encode(ui.substr(c + 1), EncodeSet::Userinfo);
      if (!user.empty() || !pass.empty()) {
        userinfo = user;
        if (!pass.empty()) userinfo += ":" + pass;
        userinfo += "@";
      }
      if (authority.empty()) return std::nullopt;
    }
    std::size_t host_end = 0;
    bool in_brackets = false;
    for (; host_end < authority.size(); ++host_end) {
      char c = authority[host_end];
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
      // Colons inside brackets are part of an IPv6 address, so "[::1]:22" breaks at the last one.
      if (c == ':' && !in_brackets) break;
    }
    std::string_view host_text = authority.substr(0, host_end);
    std::string port;
    if (host_end < authority.size()) {
      std::string_view digits = authority.substr(host_end + 1);
      std::uint32_t value = 0;
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the 32-bit value from wrapping on a long run of digits.
        if (value > 65535) return std::nullopt;
      }
      // Writing the number anew drops leading zeros ("0022" becomes "22"), and a colon with no
      // digits after it disappears.
      if (!digits.empty() && static_cast<int>(value) != special_scheme_port(scheme)) port = std::to_string(value);
    }
    std::string host;
    if (host_text.empty()) {
      if (special && scheme != "file") return std::nullopt;
      if (!userinfo.empty() || !port.empty()) return std::nullopt;
    } else {
      auto h = parse_host(host_text, special);
      if (!h) return std::nullopt;
      host = *h;
      // For file links "localhost" means the same as no host, so both spellings give one href.
      if (scheme == "file" && host == "localhost") host.clear();
    }
    href += "//" + userinfo + host;
    if (!port.empty()) href += ":" + port;
    href += serialize_path(path_part, special);
  }
  if (query) href += "?" + *query;
  if (fragment) href += "#" + *fragment;
  return ParsedUrl{scheme, href};
}

}  // namespace wendrel::app
