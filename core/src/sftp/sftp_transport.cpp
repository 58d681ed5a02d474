#include "sftp/sftp_transport.h"

#include "sftp/sftp_transfer_io.h"

namespace wendrel {

namespace {

// Rename flags: overwrite, atomic and native. libssh2 sends them only on
// SFTP version 5 and later; it asks for version 3, so servers decide.
constexpr long kRenameFlags = LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;

}  // namespace

Result<std::unique_ptr<SftpTransport>> SftpTransport::start(std::shared_ptr<SshSession> session,
                                                            std::unique_ptr<Tunnel> tunnel) {
  auto channel = SftpChannel::start(session);
  if (!channel) return std::move(channel).error();
  return std::unique_ptr<SftpTransport>(
      new SftpTransport(std::move(session), std::move(channel).value(), std::move(tunnel)));
}

SftpTransport::~SftpTransport() {
  sftp_.reset();
  session_.reset();
  tunnel_.reset();
}

Result<LIBSSH2_SFTP_ATTRIBUTES> SftpTransport::stat_path(const std::string& path, bool follow) {
  if (auto err = nul_path_error(path)) return *err;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = sftp_->retry([&](LIBSSH2_SFTP* s) {
    return libssh2_sftp_stat_ex(s, path.data(), len_of(path), follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs);
  });
  if (rc != 0) return sftp_->error(rc);
  return attrs;
}

Result<std::vector<FileEntry>> SftpTransport::list(const std::string& path) {
  return sftp_list(sftp_, path, last_unusable_);
}

Result<bool> SftpTransport::folder_exists(const std::string& path) {
  auto st = stat_path(path, true);
  if (st) return (st->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(st->permissions);
  // Only "no such file" says that nothing is there; any other failure says
  // nothing about the folder.
  if (st.error().reason() == ErrorReason::NotFound) return false;
  return std::move(st).error();
}

Result<std::string> SftpTransport::login_folder() {
  std::vector<char> buf(4096);
  const int n = sftp_->retry([&](LIBSSH2_SFTP* s) {
    return libssh2_sftp_symlink_ex(s, ".", 1, buf.data(), static_cast<unsigned int>(buf.size()), LIBSSH2_SFTP_REALPATH);
  });
  if (n < 0) return sftp_->error(n);
  std::string path(buf.data(), static_cast<std::size_t>(n));
  // A server that answers nothing usable leaves the user at the root.
  if (path.empty() || path.front() != '/') return std::string("/");
  return path;
}

Status SftpTransport::mkdir(const std::string& path) {
  if (auto err = nul_path_error(path)) return *err;
  const int rc =
      sftp_->retry([&](LIBSSH2_SFTP* s) { return libssh2_sftp_mkdir_ex(s, path.data(), len_of(path), 0755); });
  if (rc != 0) return sftp_->error(rc);
  fresh_.created(path);
  return ok_status();
}

Status SftpTransport::remove_file(const std::string& path) {
  if (auto err = nul_path_error(path)) return *err;
  const int rc = sftp_->retry([&](LIBSSH2_SFTP* s) { return libssh2_sftp_unlink_ex(s, path.data(), len_of(path)); });
  if (rc != 0) return sftp_->error(rc);
  return ok_status();
}

Status SftpTransport::remove_dir(const std::string& path) {
  fresh_.forget();
  if (auto err = nul_path_error(path)) return *err;
  const int rc = sftp_->retry([&](LIBSSH2_SFTP* s) { return libssh2_sftp_rmdir_ex(s, path.data(), len_of(path)); });
  if (rc != 0) return sftp_->error(rc);
  return ok_status();
}

Status SftpTransport::rename(const std::string& from, const std::string& to) {
  fresh_.forget();
  if (auto err = nul_path_error(from)) return *err;
  if (auto err = nul_path_error(to)) return *err;
  const int rc = rename_rc(from, to, false);
  if (rc != 0) return sftp_->error(rc);
  return ok_status();
}

int SftpTransport::rename_rc(const std::string& from, const std::string& to, bool posix) {
  return sftp_->retry([&](LIBSSH2_SFTP* s) {
    if (posix) return libssh2_sftp_posix_rename_ex(s, from.data(), from.size(), to.data(), to.size());
    return libssh2_sftp_rename_ex(s, from.data(), len_of(from), to.data(), len_of(to), kRenameFlags);
  });
}

bool SftpTransport::link_lost(int rc) const {
  // A status from the server is an answer; anything else (a socket error, a
  // closed channel, a stall) means the connection is gone.
  return rc < 0 && rc != LIBSSH2_ERROR_SFTP_PROTOCOL;
}

Status SftpTransport::chmod(const std::string& path, std::uint32_t mode) {
  if (auto err = nul_path_error(path)) return *err;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
  attrs.permissions = mode;
  const int rc = sftp_->retry([&](LIBSSH2_SFTP* s) {
    return libssh2_sftp_stat_ex(s, path.data(), len_of(path), LIBSSH2_SFTP_SETSTAT, &attrs);
  });
  if (rc != 0) return sftp_->error(rc);
  return ok_status();
}

Status SftpTransport::keepalive() {
  int next = 0;
  // The SSH keep-alive message; whether it could be sent does not matter,
  // the stat below is what tells a live connection from a dead one.
  (void)sftp_->retry([&](LIBSSH2_SFTP*) { return libssh2_keepalive_send(session_->raw(), &next); });
  auto st = stat_path(".", true);
  if (!st) return std::move(st).error();
  return ok_status();
}

void SftpTransport::close() {
  // A server that stopped reading must not hold us here; the failure of the
  // message is ignored anyway.
  (void)sftp_->retry_for(std::chrono::seconds(5), [&](LIBSSH2_SFTP*) {
    return libssh2_session_disconnect_ex(session_->raw(), SSH_DISCONNECT_BY_APPLICATION, "bye", "");
  });
}

Result<ExecOutput> SftpTransport::exec(const std::string& command) {
  fresh_.forget();  // the command may write anywhere
  return ssh_exec(*sftp_, command);
}

Result<int> SftpTransport::exec_stream(const std::string& command, const ExecStream& stream) {
  fresh_.forget();
  return ssh_exec_stream(*sftp_, command, stream);
}

std::string perms_text(std::uint32_t mode) {
  static constexpr std::uint32_t kBits[9] = {0400, 0200, 0100, 0040, 0020, 0010, 0004, 0002, 0001};
  static constexpr char kChars[9] = {'r', 'w', 'x', 'r', 'w', 'x', 'r', 'w', 'x'};
  std::string out(9, '-');
  for (int i = 0; i < 9; ++i)
    if (mode & kBits[i]) out[static_cast<size_t>(i)] = kChars[i];
  return out;
}

}  // namespace wendrel
