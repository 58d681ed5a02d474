#pragma once
// FtpTransport: the Transport of FTP and FTPS over one logged-in control
// connection, with a passive data connection per listing and transfer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/ftp_control.h"
#include "transport/transport.h"

namespace wendrel {

class FtpTransport final : public Transport {
 public:
  // Sets the image type (TYPE I, 200 required) on the logged-in connection.
  static Result<std::unique_ptr<FtpTransport>> create(FtpControl control);

  // SITE CHMOD, REST and APPE (REST before STOR where FEAT offers "REST
  // STREAM"); whether RNTO replaces a file is up to the server.
  TransportFeatures features() const override {
    return {.chmod = true,
            .exec = false,
            .server_copy = false,
            .resume_download = true,
            .resume_upload = true,
            .rename_replaces = false,
            .resume_upload_at_offset = rest_stream_,
            .line_break_names_refused = true,
            .listing_hides_links = true,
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
  void close() override;

  // Whether a folder exists: CWD to it (then back to the working folder).
  // false when the server answers 550 (missing, or not a folder we may
  // enter); an error when the question could not be asked.
  Result<bool> folder_exists(const std::string& path) override;
  // The PWD answer: every command that changes the working folder goes back
  // to it, so it stays the folder of the login.
  Result<std::string> login_folder() override;
  // The listing lines of the last list() that could name an entry but were
  // not understood, and so are missing from its result. A caller that
  // deletes what a listing lacks must not trust a listing with any.
  std::size_t last_list_unusable() const override { return last_list_unusable_; }
  // list(), then links to folders that the listing shows as folders found
  // by LIST where MLSD listed (its "l" lines), and links of unknown kind
  // found to be folders by entering them.
  Result<std::vector<FileEntry>> list_for_walk(const std::string& path) override;
  // list_for_walk(), then links found by the working folder the server
  // reports after entering each folder (outside this one: a link).
  Result<std::vector<FileEntry>> list_for_delete(const std::string& path) override;
  // Whether listings use MLSD (the server offers MLST in FEAT): exact names,
  // types, sizes and UTC times. Else LIST, whose times are the server's.
  bool uses_mlsd() const { return mlsd_; }
  std::vector<ServerLeftover> take_leftovers() override { return std::exchange(leftovers_, {}); }
  std::optional<RemoteFileInfo> download_source(const std::string& remote) const override { return seen_.of(remote); }
  // SIZE, and MDTM where the server answers it.
  Result<RemoteFileInfo> file_info(const std::string& remote) override;

 private:
  explicit FtpTransport(FtpControl control) : control_(std::move(control)) {}

  Status simple(const std::string& verb, const std::string& arg, Codes required);
  // One listing command's lines; `endless` when it ran past the lines of
  // kMaxListEntries entries, given up there (no lines).
  FtpResult<std::vector<std::string>> list_attempt(const std::string& verb, const std::string& arg, bool& endless);
  // LIST -a, or LIST where that gives nothing, read into entries.
  Result<std::vector<FileEntry>> list_with_list(const std::string& path);
  // The file an atomic upload onto remote replaces: the end of the chain of
  // links there, where the server shows links, else remote itself; with its
  // permission bits when the server tells them. An error only when the
  // control connection ended on the way.
  struct ReplacedFile {
    std::string path;
    std::optional<std::uint32_t> mode;
  };
  FtpResult<ReplacedFile> replaced_file(const std::string& remote);
  // SIZE of a file just written must be `expected`, else an Io failure. A
  // server without SIZE (or with an answer that is no number) passes unless
  // the length is `required`.
  Status check_stored_length(const std::string& path, std::uint64_t expected, bool required);
  // DELE of a cut atomic upload's temporary; when the connection is gone,
  // the temporary is handed over as a leftover.
  void drop_temporary(const std::string& temp, const std::string& target);
  // RNFR/RNTO of a complete temporary file over the target, deleting the
  // target only when the server refused to replace it.
  Result<std::uint64_t> put_in_place(const std::string& temp, const std::string& remote, std::uint64_t sent);
  // RNFR from (350), then, only once the server holds the rename, RNTO to
  // (250). The first failure, and whether it was the RNTO's: RNTO is never
  // sent after a refused RNFR.
  struct RenameFailure {
    FtpError error;
    bool at_rnto;
  };
  std::optional<RenameFailure> rename_steps(const std::string& from, const std::string& to);
  Result<std::uint64_t> receive(const std::string& remote, const std::string& local, bool resume,
                                const ProgressFn& progress);

  void apply_zone(const std::string& path, std::vector<FileEntry>& entries, const std::vector<bool>& clock);

  FtpControl control_;
  bool mlsd_ = false;
  // FEAT lists "REST STREAM": a restart point before STOR writes from there.
  bool rest_stream_ = false;
  // Seconds the server's LIST times are ahead of UTC, once learned.
  std::optional<std::int64_t> zone_offset_;
  std::size_t last_list_unusable_ = 0;
  std::vector<ServerLeftover> leftovers_;
  // What SIZE and MDTM said of the file the last download read.
  DownloadSeen seen_;
};

// The folder in a 257 reply ("name", inner quotes doubled); nothing when absent.
std::optional<std::string> quoted_pwd(const std::string& text);
// The size in a 213 reply: the decimal number that ends its text.
std::optional<std::uint64_t> parse_size_reply(const std::string& text);
// The time in an MDTM reply (the first word of exactly 14 digits), as
// seconds since 1970 UTC; nothing when absent or not a real date.
std::optional<std::int64_t> parse_mdtm_reply(const std::string& text);

}  // namespace wendrel
