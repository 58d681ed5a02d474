#pragma once
// S3Transport: one bucket of Amazon S3 or an S3-compatible service shown as a
// tree of folders and files ("/" in keys separates folders; an empty object
// whose key ends in "/" marks a folder).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "s3/bucket.h"
#include "s3/http_multi.h"
#include "transport/local_file.h"
#include "transport/transport.h"

namespace wendrel {

// Ranges of a download and the smallest part of an upload; uploads up to
// this size go in one PUT.
inline constexpr std::uint64_t kS3PartSize = 8ull * 1024 * 1024;
// Ranges and parts in flight at once, each on its own reused connection.
inline constexpr std::size_t kS3InFlight = 4;
// S3's limits: parts of one multipart upload, and the size of one object.
inline constexpr std::uint64_t kS3MaxParts = 10000;
inline constexpr std::uint64_t kS3MaxObjectSize = 5ull << 40;

// The part size of a multipart upload of this many bytes: 8 MiB, or the
// whole MiB that keeps the upload within 10,000 parts for bigger files.
std::uint64_t s3_part_size(std::uint64_t size);
// Refuses (Protocol) a file larger than one S3 object may be.
Status s3_check_object_size(std::uint64_t size);

class S3Transport final : public Transport {
 public:
  explicit S3Transport(s3::BucketConfig config) : bucket_(std::move(config)) {}

  // A rename is a copy on the server and a delete; an object is only ever
  // written whole, so there is nothing to resume.
  TransportFeatures features() const override { return {}; }
  Result<std::vector<FileEntry>> list(const std::string& path) override;
  Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                 const ProgressFn& progress) override;
  Result<std::uint64_t> upload(const std::string& local, const std::string& remote, const ProgressFn& progress,
                               const TransferOptions& options = {}) override;
  Status mkdir(const std::string& path) override;
  Status remove_file(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  // Succeeds at once without a request: an S3 failure is never a dead connection.
  Status keepalive() override { return ok_status(); }
  void close() override {}

  const s3::BucketConfig& bucket_config() const { return bucket_.config(); }
  bool http_ready() const { return bucket_.ready(); }

  // Whether a folder exists: at least one key under its prefix (its own
  // marker counts). The root always exists.
  Result<bool> folder_exists(const std::string& path) override;
  // Keys and prefixes the last list() left out because their names cannot
  // name an entry of the folder ("", ".", "..", or holding "//"); the
  // folder's own marker is not counted.
  std::size_t last_list_unusable() const override { return last_list_unusable_; }

 private:
  Result<std::uint64_t> upload_multipart(LocalFile& file, const std::string& key, std::uint64_t size,
                                         const ProgressFn& progress);

  // The connections of the ranges and parts in flight, kept from one
  // transfer to the next.
  s3::HttpMulti& multi();

  s3::Bucket bucket_;
  std::unique_ptr<s3::HttpMulti> multi_;
  std::size_t last_list_unusable_ = 0;
};

}  // namespace wendrel
