/*
 * Unpacks a gzip-compressed tar held in memory into a folder, refusing members that don't fit the
 * expected layout. unpack_tar_gz inflates the whole archive first, then walks its 512-byte blocks;
 * long-name members only set the name or link target for the member that follows. Each name is
 * checked before anything is written for it. An error can leave earlier members on disk, so the
 * caller has to discard the folder, as install_package does with its staging folder.
 */
#include "updates/tar_unpack.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wendrel::app {
namespace fs = std::filesystem;
namespace {

// Bounds the memory a small but highly compressed package can take; gunzip tests it after each
// block of up to 64 KiB.
constexpr std::size_t kMaxUnpacked = std::size_t{2} << 30;  // 2 GiB

std::optional<std::string> gunzip(std::string_view in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  std::vector<char> buf(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf.data(), buf.size() - z.avail_out);
    if (out.size() > kMaxUnpacked) break;
    // A full output buffer may mean that more output is waiting, so only a buffer with room left
    // shows that the input ran out.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&z);
  // Leaving the loop early, also at the size limit, keeps rc off Z_STREAM_END, so a partial result
  // is never returned.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Reads a header number, skipping leading spaces and NULs: "00000001750" gives 1000. Any other
// character gives UINT64_MAX, which the size check takes as damage.
std::uint64_t octal(std::string_view f) {
  std::uint64_t v = 0;
  for (char c : f) {
    if (c == ' ' || c == '\0') {
      if (v != 0) break;
      continue;
    }
    if (c < '0' || c > '7') return UINT64_MAX;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A name that fills its field has no closing NUL; find then gives npos and the whole field is
// taken.
std::string field(std::string_view h, std::size_t off, std::size_t len) {
  std::string_view f = h.substr(off, len);
  return std::string(f.substr(0, f.find('\0')));
}

// A member's name as a relative path of plain components, or nothing.
std::optional<fs::path> safe_name(const std::string& name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    // Drops "." and the empty part after a trailing slash, so "./bin/" becomes "bin"; a name with
    // nothing left is refused below.
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// A link target stays inside when, joined to the link's folder, it never
// climbs above the root.
bool link_stays_inside(const fs::path& member, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  // Starts at the number of folders above the link: for "lib/a/link" that is 2, so "../../x"
  // passes and "../../../x" fails at its third "..".
  int depth = 0;
  for (const auto& part : member.parent_path()) {
    (void)part;
    ++depth;
  }
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// No folder on the way to `rel` may be a link (a member written through a
// link could land outside).
bool path_free_of_links(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (const auto& part : rel.parent_path()) {
    at /= part;
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (!ec && fs::is_symlink(st)) return false;
  }
  return true;
}

// Each record reads "<len> key=value\n", where len counts the whole record, its own digits
// included. In "17 path=bin/tool\n" the space is at 2, so the 13 characters from 3 on are the
// pair.
std::map<std::string, std::string> pax_records(std::string_view data) {
  std::map<std::string, std::string> out;
  while (!data.empty()) {
    auto sp = data.find(' ');
    if (sp == std::string_view::npos) break;
    std::size_t len = 0;
    for (char c : data.substr(0, sp)) len = len * 10 + static_cast<std::size_t>(c - '0');
    // Keeps len - sp - 2 below from wrapping and the record within the data; it also means that
    // each round removes something.
    if (len <= sp + 1 || len > data.size()) break;
    std::string_view rec = data.substr(sp + 1, len - sp - 2);
    auto eq = rec.find('=');
    if (eq != std::string_view::npos) out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
    data.remove_prefix(len);
  }
  return out;
}

}  // namespace

std::string unpack_tar_gz(std::string_view archive, const fs::path& into) {
  auto tar = gunzip(archive);
  if (!tar) return "The update package is not a complete gzip archive";
  std::string_view t(*tar);
  std::string long_name, long_link;
  std::size_t pos = 0;
  while (pos + 512 <= t.size()) {
    std::string_view h = t.substr(pos, 512);
    if (h.find_first_not_of('\0') == std::string_view::npos) return "";  // end of archive
    std::uint64_t size = octal(h.substr(124, 12));
    // Bounding size by the archive first keeps the sum data_at + size below from overflowing.
    if (size == UINT64_MAX || size > t.size()) return "The update package holds a damaged tar header";
    std::size_t data_at = pos + 512;
    if (data_at + size > t.size()) return "The update package ends in the middle of a member";
    std::string_view data = t.substr(data_at, size);
    // Data is padded to whole blocks: a size of 1000 moves on by 1024. Moving pos here lets each
    // `continue` below go straight to the next header.
    pos = data_at + ((size + 511) / 512) * 512;
    char type = h[156];
    std::string name = field(h, 0, 100);
    std::string prefix = field(h, 345, 155);
    if (h.substr(257, 5) == "ustar" && !prefix.empty()) name = prefix + "/" + name;
    std::string link = field(h, 157, 100);
    // The 'L', 'K' and 'x' members come before the one they describe and carry names too long for
    // its header.
    if (type == 'L') {
      long_name = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    if (type == 'K') {
      long_link = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    if (type == 'x') {
      auto rec = pax_records(data);
      if (rec.count("path")) long_name = rec["path"];
      if (rec.count("linkpath")) long_link = rec["linkpath"];
      continue;
    }
    if (type == 'g') continue;
    // Taking the stored name also clears it, so it can't carry over to a later member.
    if (!long_name.empty()) name = std::exchange(long_name, {});
    if (!long_link.empty()) link = std::exchange(long_link, {});
    auto rel = safe_name(name);
    if (!rel) return "The update package holds a member outside its folder: " + name;
    if (!path_free_of_links(into, *rel)) return "The update package writes through a link: " + name;
    fs::path dest = into / *rel;
    // The mask drops set-id bits and write access for group and others: 04775 becomes 0755. The
    // chmod calls below add the owner's access, so that a folder stored as 0555 can still be
    // filled.
    auto mode = static_cast<mode_t>(octal(h.substr(100, 8)) & 0755);
    std::error_code ec;
    if (type == '5') {
      fs::create_directories(dest, ec);
      if (ec) return "Could not unpack the update: " + ec.message();
      ::chmod(dest.c_str(), mode | 0700);
    } else if (type == '0' || type == '\0' || type == '7') {
      // Makes the parents here because an archive may list a file without its folders.
      fs::create_directories(dest.parent_path(), ec);
      // symlink_status doesn't follow links, so even a dangling link at dest counts as present and
      // the file isn't written through it.
      if (ec || fs::exists(fs::symlink_status(dest))) return "The update package holds a member twice: " + name;
      std::ofstream out(dest, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      // Closing flushes the buffer, so a full disk shows up in the test below.
      out.close();
      if (!out) return "Could not write the update to " + dest.string();
      ::chmod(dest.c_str(), mode | 0600);
    } else if (type == '2') {
      if (!link_stays_inside(*rel, link)) return "The update package holds a link pointing outside its folder: " + name;
      fs::create_directories(dest.parent_path(), ec);
      fs::create_symlink(link, dest, ec);
      if (ec) return "Could not unpack the update: " + ec.message();
    } else {
      return "The update package holds a member of a kind it may not hold: " + name;
    }
  }
  // Reached when no all-zero block was found, which treats an archive cut off between members as a
  // failure.
  return "The update package ends before the end of its archive";
}

}  // namespace wendrel::app
