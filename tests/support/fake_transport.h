#pragma once
// An in-memory Transport for tests: a tree of folders, files and symbolic
// links held in insertion order (listings come back in that order, never
// sorted), failures injected per operation and path, listing entries with
// names no real folder could hold (as a hostile server would send them), and
// a record of every call. Not thread-safe: one walk at a time, like a real
// connection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "transport/transport.h"

namespace wendrel::test {

class FakeTransport : public Transport {
 public:
  enum class Op {
    List,
    Download,
    Upload,
    Mkdir,
    RemoveFile,
    RemoveDir,
    Rename,
    Chmod,
    ResumeDownload,
    ResumeUpload,
    Keepalive,
    Exec,
    Copy,
    Close
  };
  struct Call {
    Op op;
    std::string path;   // the remote path (for rename and copy: the source)
    std::string other;  // the local path of a transfer, or the target of rename and copy
  };

  FakeTransport();
  ~FakeTransport() override;

  // --- building the tree (paths are "/"-separated; missing parents are made)
  void add_dir(const std::string& path, std::optional<std::int64_t> mtime = std::nullopt);
  void add_file(const std::string& path, const std::string& content, std::optional<std::int64_t> mtime = std::nullopt);
  // A symbolic link to target (an absolute remote path, which may be missing).
  void add_link(const std::string& path, const std::string& target);
  // An entry that the listing of folder shows but no node stands behind,
  // with any name at all ("../evil", "a/b", "").
  void add_listing_entry(const std::string& folder, FileEntry entry);
  void set_mtime(const std::string& path, std::optional<std::int64_t> mtime);
  // The time given to files that upload writes.
  void set_upload_mtime(std::optional<std::int64_t> mtime) { upload_mtime_ = mtime; }
  // Bytes per progress call of download and upload.
  void set_chunk_size(std::size_t n) { chunk_ = n == 0 ? 1 : n; }

  // --- failures: every call of op on path (normalised) fails with err
  void fail(Op op, const std::string& path, CoreError err);
  void clear_failures() { failures_.clear(); }
  // Runs before every operation, after it is recorded (to change the world
  // in the middle of a walk).
  void on_call(std::function<void(const Call&)> hook) { hook_ = std::move(hook); }

  // --- looking at the tree (links are not followed)
  bool exists(const std::string& path) const;
  bool is_dir(const std::string& path) const;
  bool is_link(const std::string& path) const;
  std::optional<std::string> content(const std::string& path) const;  // of a file
  // Every path in the tree, depth-first in insertion order ("/a", "/a/b", ...).
  std::vector<std::string> all_paths() const;

  // --- the record of calls
  const std::vector<Call>& calls() const { return calls_; }
  std::size_t count(Op op) const;
  // The paths of the calls of one operation, in call order.
  std::vector<std::string> paths_of(Op op) const;
  void clear_calls() { calls_.clear(); }

  // --- Transport
  // What the fake implements (like SFTP without commands: no resume, and
  // rename refuses an existing target); a test may declare other features.
  TransportFeatures features() const override { return features_; }
  void set_features(const TransportFeatures& f) { features_ = f; }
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
  Status keepalive() override;
  Result<ExecOutput> exec(const std::string& command) override;
  Result<std::uint64_t> copy(const std::string& from, const std::string& to) override;
  void close() override;

  // The normal form of a remote path: "/" and the components joined by "/".
  static std::string normalise(const std::string& path);

 private:
  struct Node;
  Node* find(const std::string& path, bool follow_last) const;
  Node* parent_of(const std::string& path, std::string* name) const;
  Node& make_dirs(const std::vector<std::string>& parts);
  std::optional<CoreError> begin(Op op, const std::string& path, const std::string& other = {});

  std::unique_ptr<Node> root_;
  TransportFeatures features_{.chmod = true, .server_copy = true};
  std::map<std::pair<Op, std::string>, CoreError> failures_;
  std::vector<Call> calls_;
  std::function<void(const Call&)> hook_;
  std::optional<std::int64_t> upload_mtime_ = 1'700'000'000;
  std::size_t chunk_ = 4096;
};

}  // namespace wendrel::test
