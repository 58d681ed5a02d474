/*
 * Forwards calls to a wrapped transport and replaces that transport when an operation fails and a
 * ping fails after it. Operations that may be repeated go through with_reconnect, commands go
 * through run_once, and keepalive and close go straight to inner_. Both helpers take the operation
 * as a callable on a Transport&, so the same call can run on the old or the new connection.
 * Leftovers that could not be cleared wait in leftovers_ until a later reconnect() or
 * take_leftovers(). Nothing here locks, so calls on one object must not overlap.
 */
#include "connect/reconnecting_transport.h"

#include "connect/connect.h"

namespace wendrel {

namespace {

// Only these kinds may mean the connection died; the others are answers.
bool may_mean_dead_connection(ErrorKind kind) {
  return kind == ErrorKind::Connection || kind == ErrorKind::Io || kind == ErrorKind::Protocol;
}

}  // namespace

// inner must not be null: the forwarding methods dereference inner_ without a check.
ReconnectingTransport::ReconnectingTransport(ConnectConfig config, std::unique_ptr<Transport> inner,
                                             Connector connector)
    : config_(std::move(config)), connector_(std::move(connector)), inner_(std::move(inner)) {}

ReconnectingTransport::~ReconnectingTransport() {
  // The inner transport goes first (its tunnel, session and socket), then the configuration copy.
  inner_.reset();
}

bool ReconnectingTransport::connection_looks_dead(const CoreError& err) {
  // An error of another kind ends here without a ping, so a plain refusal costs no extra round
  // trip.
  if (!may_mean_dead_connection(err.kind())) return false;
  return !inner_->keepalive().ok();
}

Result<std::unique_ptr<Transport>> ReconnectingTransport::reconnect() {
  // Collected before connecting, so that a failed connector leaves them in leftovers_ for the next
  // attempt instead of losing them with inner_.
  for (auto& l : inner_->take_leftovers()) leftovers_.push_back(std::move(l));
  Result<std::unique_ptr<Transport>> fresh = connector_(config_);
  if (!fresh.ok()) return fresh;
  // A failed cleanup does not fail the reconnection. With three leftovers of which one cannot be
  // cleared, leftovers_ ends up holding that one and the fresh connection is still returned.
  std::vector<ServerLeftover> still;
  for (const ServerLeftover& l : leftovers_)
    if (!clear_leftover(**fresh, l).ok()) still.push_back(l);
  leftovers_ = std::move(still);
  return fresh;
}

// op may run twice, so it must not consume what it captures. Callers name T because it appears
// nowhere in the parameters. The retry's result is returned without another ping, so one call
// makes at most two attempts.
template <class T, class Op>
Result<T> ReconnectingTransport::with_reconnect(Op&& op) {
  Result<T> first = op(*inner_);
  if (first.ok() || !connection_looks_dead(first.error())) return first;
  Result<std::unique_ptr<Transport>> fresh = reconnect();
  // inner_ still holds the old transport here, so the next operation starts on it and can trigger
  // another attempt to connect. The caller gets the connection error, not the first one.
  if (!fresh.ok()) return std::move(fresh).error();
  std::unique_ptr<Transport> next = std::move(fresh).value();
  Result<T> retry = op(*next);
  // The new connection replaces the old one whatever the retry returned.
  inner_ = std::move(next);
  return retry;
}

Result<std::vector<FileEntry>> ReconnectingTransport::list(const std::string& path) {
  return with_reconnect<std::vector<FileEntry>>([&](Transport& t) { return t.list(path); });
}

Result<std::uint64_t> ReconnectingTransport::download(const std::string& remote, const std::string& local,
                                                      const ProgressFn& progress) {
  // Both attempts share progress, so it may be called again by the retry after reports from the
  // first attempt.
  return with_reconnect<std::uint64_t>([&](Transport& t) { return t.download(remote, local, progress); });
}

Result<std::uint64_t> ReconnectingTransport::upload(const std::string& local, const std::string& remote,
                                                    const ProgressFn& progress, const TransferOptions& options) {
  return with_reconnect<std::uint64_t>([&](Transport& t) { return t.upload(local, remote, progress, options); });
}

Status ReconnectingTransport::mkdir(const std::string& path) {
  return with_reconnect<void>([&](Transport& t) { return t.mkdir(path); });
}

Status ReconnectingTransport::remove_file(const std::string& path) {
  return with_reconnect<void>([&](Transport& t) { return t.remove_file(path); });
}

Status ReconnectingTransport::remove_dir(const std::string& path) {
  return with_reconnect<void>([&](Transport& t) { return t.remove_dir(path); });
}

Status ReconnectingTransport::rename(const std::string& from, const std::string& to) {
  return with_reconnect<void>([&](Transport& t) { return t.rename(from, to); });
}

Status ReconnectingTransport::chmod(const std::string& path, std::uint32_t mode) {
  return with_reconnect<void>([&](Transport& t) { return t.chmod(path, mode); });
}

Result<std::uint64_t> ReconnectingTransport::resume_download(const std::string& remote, const std::string& local,
                                                             std::uint64_t size_hint, const ProgressFn& progress) {
  return with_reconnect<std::uint64_t>(
      [&](Transport& t) { return t.resume_download(remote, local, size_hint, progress); });
}

Result<std::uint64_t> ReconnectingTransport::resume_upload(const std::string& local, const std::string& remote,
                                                           const ProgressFn& progress) {
  return with_reconnect<std::uint64_t>([&](Transport& t) { return t.resume_upload(local, remote, progress); });
}

// Not run through with_reconnect: a failed ping is reported as it is, and replacing the connection
// is left to the next operation that fails.
Status ReconnectingTransport::keepalive() { return inner_->keepalive(); }

template <class T>
Result<T> ReconnectingTransport::run_once(const std::function<Result<T>(Transport&)>& op) {
  Result<T> first = op(*inner_);
  if (first.ok() || !connection_looks_dead(first.error())) return first;
  // The command may have run before the link broke: never run it a second
  // time. Reconnect so the next operation has a working session, and report
  // the original failure (or why the session could not be restored).
  Result<std::unique_ptr<Transport>> fresh = connector_(config_);
  if (!fresh.ok()) return std::move(fresh).error();
  inner_ = std::move(fresh).value();
  return first;
}

Result<ExecOutput> ReconnectingTransport::exec(const std::string& command) {
  return run_once<ExecOutput>([&](Transport& t) { return t.exec(command); });
}

Result<int> ReconnectingTransport::exec_stream(const std::string& command, const ExecStream& stream) {
  // A second run could also feed the same output to stream twice, so the streamed form follows the
  // same rule as exec.
  return run_once<int>([&](Transport& t) { return t.exec_stream(command, stream); });
}

Result<std::uint64_t> ReconnectingTransport::copy(const std::string& from, const std::string& to) {
  return with_reconnect<std::uint64_t>([&](Transport& t) { return t.copy(from, to); });
}

Result<RemoteFileInfo> ReconnectingTransport::file_info(const std::string& remote) {
  return with_reconnect<RemoteFileInfo>([&](Transport& t) { return t.file_info(remote); });
}

// A range is written at its own offsets, so repeating it whole is safe.
Result<std::uint64_t> ReconnectingTransport::read_range(const std::string& remote, LocalFile& into,
                                                        std::uint64_t offset, std::uint64_t length,
                                                        const ProgressFn& progress) {
  return with_reconnect<std::uint64_t>(
      [&](Transport& t) { return t.read_range(remote, into, offset, length, progress); });
}

Result<std::uint64_t> ReconnectingTransport::write_range(const std::string& local, const std::string& remote,
                                                         std::uint64_t offset, std::uint64_t length,
                                                         const ProgressFn& progress) {
  return with_reconnect<std::uint64_t>(
      [&](Transport& t) { return t.write_range(local, remote, offset, length, progress); });
}

Result<RangedUpload> ReconnectingTransport::begin_ranged_upload(const std::string& remote,
                                                                const TransferOptions& options) {
  return with_reconnect<RangedUpload>([&](Transport& t) { return t.begin_ranged_upload(remote, options); });
}

Status ReconnectingTransport::finish_ranged_upload(const RangedUpload& upload, std::optional<std::int64_t> mtime) {
  // upload may have been begun on a connection that has since been replaced; it is passed
  // unchanged to whichever transport is current.
  return with_reconnect<void>([&](Transport& t) { return t.finish_ranged_upload(upload, mtime); });
}

// inner_ is closed but not reset, so later calls such as take_leftovers() still have an object to
// ask.
void ReconnectingTransport::close() { inner_->close(); }

Result<std::vector<FileEntry>> ReconnectingTransport::list_for_walk(const std::string& path) {
  return with_reconnect<std::vector<FileEntry>>([&](Transport& t) { return t.list_for_walk(path); });
}

Result<std::vector<FileEntry>> ReconnectingTransport::list_for_delete(const std::string& path) {
  return with_reconnect<std::vector<FileEntry>>([&](Transport& t) { return t.list_for_delete(path); });
}

Result<bool> ReconnectingTransport::folder_exists(const std::string& path) {
  // The bool is the answer and ok() is about the call, so a false comes back at once, with no ping
  // and no retry.
  return with_reconnect<bool>([&](Transport& t) { return t.folder_exists(path); });
}

Result<std::string> ReconnectingTransport::login_folder() {
  return with_reconnect<std::string>([&](Transport& t) { return t.login_folder(); });
}

std::vector<ServerLeftover> ReconnectingTransport::take_leftovers() {
  // Joins what the current transport reports to what earlier reconnections could not clear. The
  // exchange then empties leftovers_, so reconnect() no longer tries to clear entries the caller
  // has taken.
  for (auto& l : inner_->take_leftovers()) leftovers_.push_back(std::move(l));
  return std::exchange(leftovers_, {});
}

Result<std::unique_ptr<Transport>> connect_with_reconnect(const ConnectConfig& config, Connector connector) {
  Result<std::unique_ptr<Transport>> first = connector(config);
  if (!first.ok()) return std::move(first).error();
  // connector is moved only now because the first connection needed it above; config is copied
  // into the wrapper.
  return std::unique_ptr<Transport>(
      std::make_unique<ReconnectingTransport>(config, std::move(first).value(), std::move(connector)));
}

Result<std::unique_ptr<Transport>> connect_with_reconnect(const ConnectConfig& config) {
  return connect_with_reconnect(config, [](const ConnectConfig& c) { return connect(c); });
}

}  // namespace wendrel
