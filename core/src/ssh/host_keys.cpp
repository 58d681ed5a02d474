/*
 * Decides whether the key a server presented may be trusted, and maintains the stored keys that
 * decision rests on. Both known-hosts texts are loaded by one helper, the program's file first,
 * and that order decides which file's verdict counts and which algorithms are preferred.
 * prefer_known_host_key_types runs before the handshake because it changes what is negotiated;
 * verify_host_key runs after it because it reads the resulting key. A new key is appended as one
 * line, while forgetting a host rewrites the whole file. Both changes take the process-wide lock
 * themselves, so their callers must not already hold it.
 */
#include "ssh/host_keys.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/base64.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "ssh/known_hosts_file.h"

namespace wendrel {

namespace {

// The key type name stored for each host-key type libssh2 reports.
const char* stored_key_type_name(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return nullptr;
  }
}

// The host-key algorithms that verify a stored key of this type name.
std::vector<std::string> algorithms_for_key_type(const std::string& type) {
  // One RSA key can sign with three algorithms, so a stored "ssh-rsa" entry expands to all of
  // them, SHA-2 first. Other types map to themselves: "ssh-ed25519" gives just "ssh-ed25519".
  if (type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  return {type};
}

// The texts of the two files, in the order they are consulted (the
// program's file is read under the store's lock, so never half-rewritten).
std::vector<std::pair<std::filesystem::path, std::string>> read_known_hosts_files() {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  if (auto app = app_known_hosts_path()) {
    std::optional<std::string> text;
    {
      // The lock covers this read alone and is released before the user's file is opened, which it
      // does not guard. A file that cannot be read is left out of the result, the same as one
      // without entries.
      std::lock_guard<std::mutex> lock(known_hosts_mutex());
      if (auto read = read_whole_file(*app); read.ok()) text = std::move(*read);
    }
    if (text) out.emplace_back(*app, std::move(*text));
  }
  if (auto user = user_known_hosts_path())
    if (auto text = read_whole_file(*user); text.ok()) out.emplace_back(*user, std::move(*text));
  return out;
}

bool host_field_storable(const std::string& field) {
  // A blank, comma, control character or line break would change what the
  // stored line means (another host, another line).
  for (unsigned char c : field)
    if (c <= 0x20 || c == 0x7F || c == ',') return false;
  // A leading "#", "@" or "|" would make the parser read the line as a comment, a marker or a
  // hashed name. "[" is allowed, as fields with a port start with it.
  return !field.empty() && field.front() != '#' && field.front() != '@' && field.front() != '|';
}

// Tests for a white-space character encoded at byte i and sets len to its size in bytes. When
// there is none, len stays 1, so the caller copies one byte and moves on; longer UTF-8 characters
// pass through byte by byte.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  // Positions past the end read as 0, so a sequence cut off at the end of the line matches
  // nothing.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return len = 2, true;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return len = 3, true;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return len = 3, true;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return len = 3, true;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return len = 3, true;  // U+3000
  return false;
}

// The white-space-separated fields of a line (Unicode white space).
std::vector<std::string> unicode_fields(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    if (is_unicode_space(line, i, len)) {
      // Runs of white space produce no empty fields, because a field is stored only once it has
      // text.
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // collected.
      cur.clear();
    } else {
      cur.append(line.substr(i, len));
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::mutex& known_hosts_mutex() {
  // A local static is created on first use, and the language makes that creation thread-safe.
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* h = std::getenv("HOME")) return std::filesystem::path(h);
  if (const char* h = std::getenv("USERPROFILE")) return std::filesystem::path(h);
  return std::nullopt;
}

std::optional<std::filesystem::path> app_known_hosts_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return std::filesystem::path(home->string() + "/.config/wendrel/known_hosts");
}

std::optional<std::filesystem::path> user_known_hosts_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return std::filesystem::path(home->string() + "/.ssh/known_hosts");
}

std::string known_host_field(const std::string& host, std::uint16_t port) {
  // "box" on port 22 gives "box", on port 2222 "[box]:2222". Removing an entry with
  // forget_host_key takes this same text.
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

namespace {

// The key type as known_hosts names it, for the question to the user.
std::string shown_key_type(int key_type) {
  const char* name = stored_key_type_name(key_type);
  // A std::string must not be built from a null pointer, so a type without a name becomes an empty
  // text.
  return name ? name : "";
}

}  // namespace

Status verify_host_key(SshSession& session, const std::string& host, std::uint16_t port, const HostKeyTrust& trust) {
  std::string key;
  int key_type = 0;
  bool have_hash = false;
  unsigned char digest[32];
  session.call([&](LIBSSH2_SESSION* s) {
    std::size_t len = 0;
    // The key and hash pointers belong to libssh2, so their bytes are copied out before the call
    // ends.
    if (const char* k = libssh2_session_hostkey(s, &len, &key_type)) key.assign(k, len);
    if (const char* h = libssh2_hostkey_hash(s, LIBSSH2_HOSTKEY_HASH_SHA256)) {
      std::copy(h, h + 32, reinterpret_cast<char*>(digest));
      have_hash = true;
    }
    return 0;
  });
  if (key.empty()) return CoreError::connection("server presented no host key");
  if (!have_hash) return CoreError::connection("could not hash server host key");
  const std::string fingerprint = sha256_fingerprint(digest);
  const auto* expected = std::get_if<trust::Expected>(&trust);
  // Only an identical fingerprint text counts as confirmation; a key that changed since the user
  // saw it does not.
  const bool confirmed = expected && expected->fingerprint == fingerprint;

  const auto files = read_known_hosts_files();
  // Revocation is checked in both files before any match is looked for. In a single pass, a match
  // in the first file would return before a @revoked line in the second was seen.
  for (const auto& [path, text] : files)
    if (known_hosts_text_revokes(text, key))
      return CoreError::connection("the server's host key (" + fingerprint + ") is marked @revoked in " +
                                   path.string());

  // The first file that lists the host decides. A mismatch in the program's file therefore ends
  // the check even if the user's file holds the presented key.
  for (const auto& [path, text] : files) {
    switch (check_known_hosts_text(text, host, port, key)) {
      case KnownHostsVerdict::Match: return ok_status();
      case KnownHostsVerdict::Mismatch:
        // AcceptAndStore does not override a stored key that differs; that takes the exact
        // fingerprint. The old line stays, and the next check walks past it to the appended key
        // and reports a match.
        if (confirmed) return add_host_key(host, port, key, key_type);
        return CoreError::host_key_mismatch(fingerprint).with_key_type(shown_key_type(key_type));
      case KnownHostsVerdict::NotFound: break;
    }
  }
  if (std::holds_alternative<trust::NotGiven>(trust))
    return CoreError::unknown_host_key(fingerprint).with_key_type(shown_key_type(key_type));
  // The result of storing is the result of the check, so a key that could not be written fails the
  // verification.
  if (std::holds_alternative<trust::AcceptAndStore>(trust) || confirmed) return add_host_key(host, port, key, key_type);
  // Reached when the expected fingerprint is not the presented one: a mismatch, although neither
  // file lists the host.
  return CoreError::host_key_mismatch(fingerprint).with_key_type(shown_key_type(key_type));
}

Status add_host_key(const std::string& host, std::uint16_t port, std::string_view key, int key_type) {
  const auto path = app_known_hosts_path();
  if (!path) return CoreError::connection("cannot locate home directory");
  std::error_code ec;
  // Folders that already exist are not an error here.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return CoreError::io_os(ec.value());
  const std::string field = known_host_field(host, port);
  // Tested ahead of the general check, which would also refuse a NUL, so that this case gets its
  // own message.
  if (field.find('\0') != std::string::npos)
    return CoreError::connection(ssh_session_error_text(LIBSSH2_ERROR_INVAL, kNulByteMessage));
  if (!host_field_storable(field))
    return CoreError::connection("the host name \u201C" + host + "\u201D cannot be stored in known_hosts");
  const char* type_name = stored_key_type_name(key_type);
  if (!type_name) return CoreError::connection("unsupported host key type");
  // The spaces inside the trailing comment do no harm, since the parser ignores what follows the
  // key field.
  const std::string line = field + " " + type_name + " " + base64_encode(key) + " " + kKnownHostComment + "\n";
  std::lock_guard<std::mutex> lock(known_hosts_mutex());
  return append_line(*path, line);
}

void prefer_known_host_key_types(SshSession& session, const std::string& host, std::uint16_t port) {
  std::vector<std::string> stored;
  for (const auto& [path, text] : read_known_hosts_files())
    for (const auto& type : known_host_key_types(text, host, port))
      for (auto& alg : algorithms_for_key_type(type))
        if (std::find(stored.begin(), stored.end(), alg) == stored.end()) stored.push_back(alg);
  if (stored.empty()) return;
  session.call([&](LIBSSH2_SESSION* s) {
    const char** algs = nullptr;
    const int n = libssh2_session_supported_algs(s, LIBSSH2_METHOD_HOSTKEY, &algs);
    if (n <= 0 || !algs) return 0;
    // The names are copied because the array is freed right after.
    std::vector<std::string> supported(algs, algs + n);
    libssh2_free(s, static_cast<void*>(algs));
    std::string pref;
    const auto add = [&](const std::string& a) { pref += (pref.empty() ? "" : ",") + a; };
    // Names this libssh2 does not support are left out. With "ssh-ed25519" stored and
    // ecdsa-sha2-nistp256, ssh-ed25519 supported, the preference becomes
    // "ssh-ed25519,ecdsa-sha2-nistp256".
    for (const auto& a : stored)
      if (std::find(supported.begin(), supported.end(), a) != supported.end()) add(a);
    if (pref.empty()) return 0;
    // The remaining algorithms stay on offer, so a server that no longer has the stored key type
    // can still complete the handshake and be judged by verify_host_key.
    for (const auto& a : supported)
      if (std::find(stored.begin(), stored.end(), a) == stored.end()) add(a);
    return libssh2_session_method_pref(s, LIBSSH2_METHOD_HOSTKEY, pref.c_str());
  });
}

std::optional<KnownHostEntry> next_known_host(std::string_view text, std::size_t& pos) {
  KnownHostsLines lines(text, pos);
  while (auto line = lines.next()) {
    // Moved for skipped lines too, so after the last entry pos stands at the end of the text and a
    // further call finds nothing.
    pos = lines.position();
    auto fields = unicode_fields(*line);
    if (fields.empty() || fields[0].front() == '#' || fields.size() < 2) continue;
    return KnownHostEntry{std::move(fields[0]), std::move(fields[1])};
  }
  return std::nullopt;
}

Result<std::uint64_t> forget_host_key(const std::string& host_field) {
  const auto path = app_known_hosts_path();
  if (!path) return std::uint64_t{0};
  // Held from the read to the replacement; otherwise a key appended in between would be lost with
  // the old file.
  std::lock_guard<std::mutex> lock(known_hosts_mutex());
  const auto text = read_whole_file(*path);
  if (!text.ok() || !is_valid_utf8(*text)) return std::uint64_t{0};
  std::uint64_t dropped = 0;
  std::string kept;
  bool first = true;
  KnownHostsLines lines(*text);
  while (auto next = lines.next()) {
    const std::string_view line = *next;
    const std::size_t start = line.find_first_not_of(" \t");
    // A line with a single field has no blank after it, so end is npos and the substr below runs
    // to the end of the line.
    const std::size_t end = start == std::string_view::npos ? start : line.find_first_of(" \t", start);
    // The whole first field must be equal: forgetting "box" keeps a line that starts with
    // "box,alias" or with a hashed name.
    if (start != std::string_view::npos && line.substr(start, end - start) == host_field) {
      ++dropped;
      continue;
    }
    // The flag, rather than kept.empty(), tells the first line apart, so a blank line at the top
    // of the file survives.
    if (!first) kept += '\n';
    kept.append(line);
    first = false;
  }
  // Without a hit the file is not rewritten, so its bytes stay exactly as they were.
  if (dropped == 0) return std::uint64_t{0};
  // Restores the final line break: dropping "a" from "a x", "b y" leaves "b y" and one "\n". If no
  // line is kept, the file becomes empty.
  if (!kept.empty()) kept += '\n';
  WENDREL_TRY(write_file_atomically(*path, kept));
  return dropped;
}

}  // namespace wendrel
