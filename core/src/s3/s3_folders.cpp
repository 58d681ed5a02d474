// Folder markers, deletes and rename (server-side copy, then delete).

#include "s3/error_document.h"
#include "s3/s3_keys.h"
#include "s3/s3_transport.h"

namespace wendrel {

// The root needs no marker and must never become a bucket-level request, so
// the operations on the empty key send nothing.
Status S3Transport::mkdir(const std::string& path) {
  const std::string key = s3::folder_prefix(path);
  if (key.empty()) return ok_status();
  const std::string empty;
  auto resp = bucket_.request("PUT", key, {}, {{"content-type", "application/octet-stream"}}, &empty);
  if (!resp.ok()) return std::move(resp).error();
  return ok_status();
}

Status S3Transport::remove_file(const std::string& path) {
  const std::string key = s3::object_key(path);
  if (key.empty()) return CoreError::protocol("the bucket's root is not a file");
  auto resp = bucket_.request("DELETE", key, {}, {}, nullptr);
  if (!resp.ok()) return std::move(resp).error();
  return ok_status();
}

Status S3Transport::remove_dir(const std::string& path) {
  const std::string key = s3::folder_prefix(path);
  if (key.empty()) return ok_status();
  (void)bucket_.request("DELETE", key, {}, {}, nullptr);  // a marker that stays is no failure
  return ok_status();
}

Status S3Transport::rename(const std::string& from, const std::string& to) {
  const std::string source = s3::object_key(from), target = s3::object_key(to);
  if (source.empty() || target.empty()) return CoreError::protocol("the bucket's root cannot be renamed");
  // Copying an object onto itself and then deleting the source would lose it.
  if (source == target) return ok_status();
  const std::string copy_source = s3::uri_encode(bucket_.config().bucket + "/" + source, true);
  const std::string empty;
  auto copied = bucket_.request("PUT", target, {}, {{"x-amz-copy-source", copy_source}}, &empty);
  if (!copied.ok()) return std::move(copied).error();
  WENDREL_TRY(s3::check_no_error_document(copied->body, "CopyObject"));
  auto deleted = bucket_.request("DELETE", source, {}, {}, nullptr);
  if (!deleted.ok()) return std::move(deleted).error();
  return ok_status();
}

}  // namespace wendrel
