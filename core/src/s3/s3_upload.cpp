// Upload: one PUT up to 8 MiB, above that a multipart upload of 8 MiB parts
// that is aborted whenever it does not complete.

#include <pugixml.hpp>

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
    xml += "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" + xml_escape(p.etag) +
           "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  return xml;
}

}  // namespace

Result<std::uint64_t> S3Transport::upload(const std::string& local, const std::string& remote,
                                          const ProgressFn& progress) {
  const std::string key = s3::object_key(remote);
  auto file = LocalFile::open_read(local);
  if (!file) return std::move(file).error();
  std::uint64_t size = 0;
  if (auto info = file->info()) size = info->size;
  if (size > kS3PartSize) return upload_multipart(*file, key, size, progress);

  std::string content;
  content.reserve(size);
  char buf[65536];
  for (;;) {
    auto n = file->read_full(buf, sizeof buf);
    if (!n.ok()) return std::move(n).error();
    content.append(buf, *n);
    if (*n < sizeof buf) break;
  }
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
  if (upload_id.empty())
    return CoreError::protocol("cannot decode the answer to CreateMultipartUpload: no UploadId");

  auto abort_with = [&](CoreError err) -> CoreError {
    (void)bucket_.request("DELETE", key, {{"uploadId", upload_id}}, {}, nullptr);
    return err;
  };

  std::string buffer(kS3PartSize, '\0');
  std::vector<Part> parts;
  std::uint64_t sent = 0;
  for (std::uint32_t number = 1;; ++number) {
    auto got = file.read_full(buffer.data(), buffer.size());
    if (!got.ok()) return abort_with(std::move(got).error());
    if (*got == 0) break;
    std::string body = buffer.substr(0, *got);
    auto resp = bucket_.request("PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}},
                                {{"content-type", kOctetStream}}, &body);
    if (!resp.ok()) return abort_with(std::move(resp).error());
    auto etag = resp->header("etag");
    if (!etag || etag->empty())
      return abort_with(CoreError::protocol("the answer to UploadPart " + std::to_string(number) + " has no ETag"));
    parts.push_back({number, *etag});
    sent += *got;
    if (!progress(sent, size)) return abort_with(CoreError::cancelled());
    if (*got < kS3PartSize) break;
  }
  const std::string xml = completion_body(parts);
  auto done = bucket_.request("POST", key, {{"uploadId", upload_id}}, {{"content-type", "application/xml"}}, &xml);
  if (!done.ok()) return abort_with(std::move(done).error());
  if (auto st = s3::check_no_error_document(done->body, "CompleteMultipartUpload"); !st.ok())
    return abort_with(std::move(st).error());
  return sent;
}

}  // namespace wendrel
