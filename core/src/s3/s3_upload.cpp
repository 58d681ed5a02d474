// Upload: one PUT up to 8 MiB, above that a multipart upload of parts of at
// least 8 MiB (at most 10,000 of them) that is aborted whenever it does not
// complete. Files past S3's 5 TiB object limit are refused before sending.

#include <pugixml.hpp>

#include <algorithm>

#include "s3/error_document.h"
#include "s3/s3_keys.h"
#include "s3/s3_transport.h"
#include "transport/local_file.h"

namespace wendrel {
namespace {

constexpr const char* kOctetStream = "application/octet-stream";

struct Part {
  std::uint32_t number;
  std::string etag;
};

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string completion_body(const std::vector<Part>& parts) {
  std::string xml = "<CompleteMultipartUpload>";
  for (const auto& p : parts)
    xml +=
        "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" + xml_escape(p.etag) + "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  return xml;
}

}  // namespace

std::uint64_t s3_part_size(std::uint64_t size) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::uint64_t needed = (size + kS3MaxParts - 1) / kS3MaxParts;
  const std::uint64_t whole_mib = (needed + kMiB - 1) / kMiB * kMiB;
  return std::max(kS3PartSize, whole_mib);
}

Status s3_check_object_size(std::uint64_t size) {
  if (size <= kS3MaxObjectSize) return ok_status();
  return CoreError::protocol("the file is " + std::to_string(size) +
                             " bytes long; an S3 object holds at most 5 TiB (5497558138880 bytes)");
}

Result<std::uint64_t> S3Transport::upload(const std::string& local, const std::string& remote,
                                          const ProgressFn& progress) {
  const std::string key = s3::object_key(remote);
  auto file = LocalFile::open_read(local);
  if (!file) return std::move(file).error();
  auto info = file->info();
  if (!info) return std::move(info).error();
  const std::uint64_t size = info->size;
  WENDREL_TRY(s3_check_object_size(size));
  if (size > kS3PartSize) return upload_multipart(*file, key, size, progress);

  // Exactly the length the file had when it was opened: a file that grows
  // meanwhile cannot make the body (and this buffer) larger.
  std::string content(size, '\0');
  auto n = file->read_full(content.data(), content.size());
  if (!n.ok()) return std::move(n).error();
  if (*n != size) return CoreError::io_message(local + " became shorter while it was read");
  auto resp = bucket_.request("PUT", key, {}, {{"content-type", kOctetStream}}, &content);
  if (!resp.ok()) return std::move(resp).error();
  if (!progress(size, size)) return CoreError::cancelled();
  return size;
}

Result<std::uint64_t> S3Transport::upload_multipart(LocalFile& file, const std::string& key, std::uint64_t size,
                                                    const ProgressFn& progress) {
  const std::string empty;
  auto init = bucket_.request("POST", key, {{"uploads", ""}}, {{"content-type", kOctetStream}}, &empty);
  if (!init.ok()) return std::move(init).error();
  const std::string upload_id = s3::xml_text(init->body, "UploadId");
  if (upload_id.empty()) return CoreError::protocol("cannot decode the answer to CreateMultipartUpload: no UploadId");

  auto abort_with = [&](CoreError err) -> CoreError {
    (void)bucket_.request("DELETE", key, {{"uploadId", upload_id}}, {}, nullptr);
    return err;
  };

  const std::uint64_t part_size = s3_part_size(size);
  std::vector<Part> parts;
  std::uint64_t sent = 0;
  for (std::uint32_t number = 1; sent < size; ++number) {
    // Never past the length learned at the start, so the parts stay within
    // the limit even when the file grows.
    std::string body(static_cast<std::size_t>(std::min(part_size, size - sent)), '\0');
    auto got = file.read_full(body.data(), body.size());
    if (!got.ok()) return abort_with(std::move(got).error());
    if (*got != body.size()) return abort_with(CoreError::io_message("the file became shorter while it was read"));
    auto resp = bucket_.request("PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}},
                                {{"content-type", kOctetStream}}, &body);
    if (!resp.ok()) return abort_with(std::move(resp).error());
    auto etag = resp->header("etag");
    if (!etag || etag->empty())
      return abort_with(CoreError::protocol("the answer to UploadPart " + std::to_string(number) + " has no ETag"));
    parts.push_back({number, *etag});
    sent += *got;
    if (!progress(sent, size)) return abort_with(CoreError::cancelled());
  }
  const std::string xml = completion_body(parts);
  auto done = bucket_.request("POST", key, {{"uploadId", upload_id}}, {{"content-type", "application/xml"}}, &xml);
  if (!done.ok()) return abort_with(std::move(done).error());
  if (auto st = s3::check_no_error_document(done->body, "CompleteMultipartUpload"); !st.ok())
    return abort_with(std::move(st).error());
  return sent;
}

}  // namespace wendrel
