#pragma once
// ReconnectingTransport: wraps one connected transport. When an operation
// fails in a way that may mean a dead connection (Connection, Io, Protocol),
// it pings the server; only when the ping fails too does it connect again
// with its own copy of the configuration and repeat the operation once.
// Before the repeat, what the dead connection left on the server is cleared
// up on the new one, so a cut atomic upload leaves neither its temporary nor
// a missing target behind.
// exec is never repeated: once its request may have reached the server the
// command may already have run, so the wrapper reconnects (leaving the
// session usable) and returns the original error.

#include <functional>
#include <memory>

#include "base/records.h"
#include "base/result.h"
#include "transport/transport.h"

namespace wendrel {

// Opens a new connection from a configuration (normally `connect`).
using Connector = std::function<Result<std::unique_ptr<Transport>>(const ConnectConfig&)>;

class ReconnectingTransport final : public Transport {
 public:
  // `inner` is the transport already connected with `config`; `connector`
  // opens the replacement connection when the rule calls for one.
  ReconnectingTransport(ConnectConfig config, std::unique_ptr<Transport> inner, Connector connector);
  ~ReconnectingTransport() override;

  // The wrapped back end's; a reconnection opens the same protocol.
  TransportFeatures features() const override { return inner_->features(); }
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
  void drop_ranged_upload(const RangedUpload& upload) override { inner_->drop_ranged_upload(upload); }
  void close() override;
  Result<bool> folder_exists(const std::string& path) override;
  Result<std::vector<FileEntry>> list_for_walk(const std::string& path) override;
  Result<std::vector<FileEntry>> list_for_delete(const std::string& path) override;
  Result<std::string> login_folder() override;
  std::size_t last_list_unusable() const override { return inner_->last_list_unusable(); }
  std::vector<ServerLeftover> take_leftovers() override;
  std::optional<RemoteFileInfo> download_source(const std::string& remote) const override {
    return inner_->download_source(remote);
  }

  const ConnectConfig& config() const { return config_; }

 private:
  // Decides after a failed first call: true when a new connection should be
  // tried (ping failed); the ping's own error is dropped.
  bool connection_looks_dead(const CoreError& err);
  // Opens the replacement connection and clears up on it what the dead one
  // left on the server (an upload's temporary, a swap cut off halfway);
  // what cannot be cleared up stays pending for the next connection.
  Result<std::unique_ptr<Transport>> reconnect();
  template <class T, class Op>
  Result<T> with_reconnect(Op&& op);
  // Runs a command once: after a broken link it reconnects for the next
  // operation but never repeats the command.
  template <class T>
  Result<T> run_once(const std::function<Result<T>(Transport&)>& op);

  // Declared in this order so that destruction drops `inner_` before `config_`.
  ConnectConfig config_;
  Connector connector_;
  std::unique_ptr<Transport> inner_;
  std::vector<ServerLeftover> leftovers_;
};

// Connects with `connect` and wraps the result; connect's error is returned
// unchanged and nothing is kept on failure.
Result<std::unique_ptr<Transport>> connect_with_reconnect(const ConnectConfig& config);
// The same with another connector, for both the first and every later connection.
Result<std::unique_ptr<Transport>> connect_with_reconnect(const ConnectConfig& config, Connector connector);

}  // namespace wendrel
