#pragma once
// FtpTransport: the Transport of FTP and FTPS over one logged-in control
// connection, with a passive data connection per listing and transfer.

#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "transport/transport.h"

namespace wendrel {

class FtpTransport final : public Transport {
 public:
  // Sets the image type (TYPE I, 200 required) on the logged-in connection.
  static Result<std::unique_ptr<FtpTransport>> create(FtpControl control);

  // SITE CHMOD, REST and APPE; whether RNTO replaces a file is up to the server.
  TransportFeatures features() const override {
    return {.chmod = true, .exec = false, .server_copy = false, .resume_download = true, .resume_upload = true,
            .rename_replaces = false};
  }
  Result<std::vector<FileEntry>> list(const std::string& path) override;
  Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                 const ProgressFn& progress) override;
  Result<std::uint64_t> upload(const std::string& local, const std::string& remote,
                               const ProgressFn& progress) override;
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

 private:
  explicit FtpTransport(FtpControl control) : control_(std::move(control)) {}

  Status simple(const std::string& verb, const std::string& arg, Codes required);
  FtpResult<std::vector<std::string>> list_attempt(const std::string& arg);
  Result<std::uint64_t> receive(const std::string& remote, const std::string& local, bool resume,
                                const ProgressFn& progress);

  FtpControl control_;
};

// The size in a 213 reply: the decimal number that ends its text.
std::optional<std::uint64_t> parse_size_reply(const std::string& text);
// The time in an MDTM reply (the first word of exactly 14 digits), as
// seconds since 1970 UTC; nothing when absent or not a real date.
std::optional<std::int64_t> parse_mdtm_reply(const std::string& text);

}  // namespace wendrel
