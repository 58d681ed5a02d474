#pragma once
// SftpTransport: the SFTP implementation of the Transport operations on an
// authenticated SSH session (libssh2), optionally through a jump-host tunnel.
//
// Failures: an SFTP request or session step that fails gives Protocol with
// the library's "[SFTP(n)] text" / "[Session(n)] message"; reading or
// writing file contents, remote or local, and local file operations give Io;
// a progress callback that answers false gives Cancelled.
//
// Remote paths are handed to the server unchanged, and entry names are
// listed as the server sent their bytes, UTF-8 or not, so a listed name
// used as a path reaches that entry and no other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_fresh_folders.h"
#include "ssh/ssh_session.h"
#include "transport/transport.h"
#include "transport/tunnel.h"

namespace wendrel {

class SftpTransport final : public Transport {
 public:
  // Starts the SFTP subsystem on the session (the last step of connecting).
  // Failure: Protocol with the "[Session(n)] msg" text.
  static Result<std::unique_ptr<SftpTransport>> start(std::shared_ptr<SshSession> session,
                                                      std::unique_ptr<Tunnel> tunnel = nullptr);
  // Releases the SFTP channel and the session (no disconnect message), then
  // stops the tunnel, if any, and waits for it.
  ~SftpTransport() override;

  TransportFeatures features() const override {
    return {.chmod = true,
            .exec = true,
            .server_copy = true,
            .resume_download = true,
            .resume_upload = true,
            .rename_replaces = false,  // OpenSSH (SFTP version 3) refuses to rename onto a file
            .ranges = true,
            .prompted_login = session_->prompted_login(),
            .resume_upload_at_offset = true,
            .byte_names = true};
  }
  Result<std::vector<FileEntry>> list(const std::string& path) override;
  Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                 const ProgressFn& progress) override;
  Result<std::uint64_t> upload(const std::string& local, const std::string& remote, const ProgressFn& progress,
                               const TransferOptions& options = {}) override;
  Status mkdir(const std::string& path) override;
  Status remove_file(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status chmod(const std::string& path, std::uint32_t mode) override;
  Result<std::uint64_t> resume_download(const std::string& remote, const std::string& local, std::uint64_t size_hint,
                                        const ProgressFn& progress) override;
  Result<std::uint64_t> resume_upload(const std::string& local, const std::string& remote,
                                      const ProgressFn& progress) override;
  Status keepalive() override;
  Result<ExecOutput> exec(const std::string& command) override;
  Result<int> exec_stream(const std::string& command, const ExecStream& stream) override;
  Result<std::uint64_t> copy(const std::string& from, const std::string& to) override;
  Result<RemoteFileInfo> file_info(const std::string& remote) override;
  Result<std::uint64_t> read_range(const std::string& remote, LocalFile& into, std::uint64_t offset,
                                   std::uint64_t length, const ProgressFn& progress) override;
  Result<std::uint64_t> write_range(const std::string& local, const std::string& remote, std::uint64_t offset,
                                    std::uint64_t length, const ProgressFn& progress) override;
  Result<RangedUpload> begin_ranged_upload(const std::string& remote, const TransferOptions& options = {}) override;
  Status finish_ranged_upload(const RangedUpload& upload, std::optional<std::int64_t> mtime) override;
  void drop_ranged_upload(const RangedUpload& upload) override;
  void close() override;
  Result<bool> folder_exists(const std::string& path) override;
  // The real path of ".".
  Result<std::string> login_folder() override;
  std::size_t last_list_unusable() const override { return last_unusable_; }
  std::vector<ServerLeftover> take_leftovers() override { return std::exchange(leftovers_, {}); }
  std::optional<RemoteFileInfo> download_source(const std::string& remote) const override { return seen_.of(remote); }

  SshSession& session() { return *session_; }
  // How long the connection may stay silent inside one operation before it
  // counts as lost (60 s unless set).
  void set_stall_limit(std::chrono::milliseconds limit) { sftp_->set_stall_limit(limit); }

 private:
  SftpTransport(std::shared_ptr<SshSession> session, std::shared_ptr<SftpChannel> sftp, std::unique_ptr<Tunnel> tunnel)
      : tunnel_(std::move(tunnel)), session_(std::move(session)), sftp_(std::move(sftp)) {}

  // The attributes of a path (following links when follow is set).
  Result<LIBSSH2_SFTP_ATTRIBUTES> stat_path(const std::string& path, bool follow);
  // The file an atomic upload onto remote replaces: remote itself, or the
  // end of the chain of links it starts, with its attributes when it exists.
  struct ReplacedFile {
    std::string path;
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attrs;
  };
  Result<ReplacedFile> replaced_file(const std::string& remote);
  // The atomic upload's final step: moves the temporary into place, in one
  // step where the server offers POSIX rename, else by moving the old file
  // aside first. Errors name what is left on the server.
  Status place_upload(const std::string& temp, const std::string& target);
  // The move-aside form, for servers without POSIX rename.
  Status place_by_moving_aside(const std::string& temp, const std::string& target);
  // A rename's libssh2 code; posix asks for the POSIX rename extension.
  int rename_rc(const std::string& from, const std::string& to, bool posix);
  // Whether a failed call's code means the connection itself is gone.
  bool link_lost(int rc) const;
  // A download, or its resume at the local file's length.
  Result<std::uint64_t> receive(const std::string& remote, const std::string& local, bool resume,
                                const ProgressFn& progress);

  // Declared first so that it is destroyed last, after the channel and the
  // session it carries.
  std::unique_ptr<Tunnel> tunnel_;
  std::shared_ptr<SshSession> session_;
  std::shared_ptr<SftpChannel> sftp_;
  std::size_t last_unusable_ = 0;
  // Whether the server offers POSIX rename; unknown until first tried.
  std::optional<bool> posix_rename_;
  std::vector<ServerLeftover> leftovers_;
  // Folders this connection just created, where uploads need not look for
  // a file they would replace.
  FreshFolders fresh_;
  // What the open file of the last download said of itself.
  DownloadSeen seen_;
};

// The nine permission characters of a mode ("rwxr-xr-x" for 0o100755).
std::string perms_text(std::uint32_t mode);

// Lists one folder on a channel (the body of SftpTransport::list). Entries
// whose names cannot name an entry of the folder (empty, or holding "/") are
// left out and counted in unusable; they never end the listing.
Result<std::vector<FileEntry>> sftp_list(const std::shared_ptr<SftpChannel>& channel, const std::string& path,
                                         std::size_t& unusable);

// Runs a command on a session (the body of SftpTransport::exec).
Result<ExecOutput> ssh_exec(SftpChannel& channel, const std::string& command);
// The same, handing the output on as it arrives (SftpTransport::exec_stream).
Result<int> ssh_exec_stream(SftpChannel& channel, const std::string& command, const ExecStream& stream);

}  // namespace wendrel
