// Listing one remote folder.

#include <vector>

#include "sftp/sftp_transport.h"

namespace wendrel {

namespace {

// An attribute flag no server sends: left in place by the library when a
// read of the folder handed out no entry (the end of the folder).
constexpr unsigned long kNoEntry = ~0UL;
// The name buffer grows as needed up to this (larger than any SFTP packet).
constexpr size_t kMaxNameBuffer = 1 << 20;

bool has_type(const LIBSSH2_SFTP_ATTRIBUTES& a, unsigned long type) {
  return (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (a.permissions & LIBSSH2_SFTP_S_IFMT) == type;
}

std::uint64_t size_of(const LIBSSH2_SFTP_ATTRIBUTES& a) { return (a.flags & LIBSSH2_SFTP_ATTR_SIZE) ? a.filesize : 0; }

// A name that cannot name an entry inside the folder: empty, or holding "/".
bool unusable_name(const std::string& raw) { return raw.empty() || raw.find('/') != std::string::npos; }

}  // namespace

Result<std::vector<FileEntry>> sftp_list(const std::shared_ptr<SftpChannel>& channel, const std::string& path,
                                         std::size_t& unusable) {
  unusable = 0;
  auto dir = sftp_open(channel, path, 0, 0, LIBSSH2_SFTP_OPENDIR);
  if (!dir) return std::move(dir).error();

  std::vector<FileEntry> entries;
  std::vector<char> name(1024);
  std::size_t read = 0;  // names the server sent, used or not
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = kNoEntry;
    const int rc = channel->retry([&](LIBSSH2_SFTP*) {
      return libssh2_sftp_readdir_ex(dir->raw(), name.data(), name.size(), nullptr, 0, &attrs);
    });
    if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && name.size() < kMaxNameBuffer) {
      name.resize(name.size() * 2);  // the same entry is handed out again
      continue;
    }
    if (rc < 0) return channel->error(rc);
    // The library answers a name's length, so 0 is both the end of the
    // folder and an entry with an empty name; only an entry fills attrs.
    if (rc == 0 && attrs.flags == kNoEntry) break;

    if (++read > kMaxListEntries) return too_many_entries(path);
    const std::string raw(name.data(), static_cast<size_t>(rc));
    if (raw == "." || raw == "..") continue;
    if (unusable_name(raw)) {
      ++unusable;
      continue;
    }

    FileEntry e;
    e.name = raw;
    e.is_symlink = has_type(attrs, LIBSSH2_SFTP_S_IFLNK);
    // Every link's target is looked up, so a link to a folder never shows as
    // a file; each look-up is one request, bounded like any other.
    if (e.is_symlink) {
      const std::string target = join_remote(path, raw);
      LIBSSH2_SFTP_ATTRIBUTES t{};
      const int src = channel->retry([&](LIBSSH2_SFTP* s) {
        return libssh2_sftp_stat_ex(s, target.data(), static_cast<unsigned int>(target.size()), LIBSSH2_SFTP_STAT, &t);
      });
      if (src == 0) {
        e.size = size_of(t);
        e.is_dir = has_type(t, LIBSSH2_SFTP_S_IFDIR);
      }
    } else {
      e.size = size_of(attrs);
      e.is_dir = !e.is_symlink && has_type(attrs, LIBSSH2_SFTP_S_IFDIR);
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
      e.perms = perms_text(static_cast<std::uint32_t>(attrs.permissions));
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) e.mtime = static_cast<std::int64_t>(attrs.mtime);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
      e.uid = static_cast<std::uint32_t>(attrs.uid);
      e.gid = static_cast<std::uint32_t>(attrs.gid);
    }
    entries.push_back(std::move(e));
  }
  (void)dir->close();
  return entries;
}

}  // namespace wendrel
