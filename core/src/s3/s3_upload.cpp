// Upload: one PUT up to 8 MiB, above that a multipart upload of parts of at
// least 8 MiB (at most 10,000 of them, several in flight) that is aborted
// whenever it does not complete. Files past S3's 5 TiB object limit are refused before sending.

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "s3/error_document.h"
#include "s3/http_multi.h"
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

// An object is written whole at its key in any case: atomic or not, no
// reader ever sees part of it.
Result<std::uint64_t> S3Transport::upload(const std::string& local, const std::string& remote,
                                          const ProgressFn& progress, const TransferOptions& /*options*/) {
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

namespace {

using Clock = std::chrono::steady_clock;

// One part of a multipart upload while it is in flight: its bytes stay in
// memory until the server has taken them, at most kS3InFlight parts at once.
struct PartSlot {
  std::uint32_t number = 0;
  std::string body;
  int failures = 0;
  Clock::time_point not_before{};
  bool busy = false;    // holds a part not yet taken by the server
  bool active = false;  // its request is in flight
};

}  // namespace

Result<std::uint64_t> S3Transport::upload_multipart(LocalFile& file, const std::string& key, std::uint64_t size,
                                                    const ProgressFn& progress) {
  const std::string empty;
  auto init = bucket_.request("POST", key, {{"uploads", ""}}, {{"content-type", kOctetStream}}, &empty);
  if (!init.ok()) return std::move(init).error();
  const std::string upload_id = s3::xml_text(init->body, "UploadId");
  if (upload_id.empty()) return CoreError::protocol("cannot decode the answer to CreateMultipartUpload: no UploadId");

  s3::HttpMulti& multi = this->multi();
  // Whatever ends the upload short stops the parts in flight and aborts it,
  // so no unfinished upload stays on the server.
  auto abort_with = [&](CoreError err) -> CoreError {
    multi.stop_all();
    (void)bucket_.request("DELETE", key, {{"uploadId", upload_id}}, {}, nullptr);
    return err;
  };
  if (!multi.valid()) return abort_with(CoreError::protocol("cannot make an HTTP client"));

  const std::uint64_t part_size = s3_part_size(size);
  const auto part_count = static_cast<std::uint32_t>((size + part_size - 1) / part_size);
  std::vector<Part> parts(part_count);
  std::vector<PartSlot> slots(kS3InFlight);
  std::uint64_t read = 0, sent = 0;
  std::uint32_t next_number = 1, completed = 0;

  auto send = [&](std::size_t i) -> Status {
    PartSlot& s = slots[i];
    auto req = bucket_.prepare("PUT", key, {{"partNumber", std::to_string(s.number)}, {"uploadId", upload_id}},
                               {{"content-type", kOctetStream}}, &s.body);
    WENDREL_TRY(multi.start(i, req));
    s.active = true;
    return ok_status();
  };

  while (completed < part_count) {
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(100);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      PartSlot& s = slots[i];
      if (s.active) continue;
      if (s.busy) {
        // A failed part waits out the retry delay, then goes once more.
        if (s.not_before > now) {
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(s.not_before - now));
          continue;
        }
      } else {
        if (next_number > part_count) continue;
        // Never past the length learned at the start, so the parts stay
        // within the limit even when the file grows.
        s.body.resize(static_cast<std::size_t>(std::min(part_size, size - read)));
        auto got = file.read_full(s.body.data(), s.body.size());
        if (!got.ok()) return abort_with(std::move(got).error());
        if (*got != s.body.size())
          return abort_with(CoreError::io_message("the file became shorter while it was read"));
        read += *got;
        s.number = next_number++;
        s.failures = 0;
        s.busy = true;
      }
      if (auto st = send(i); !st.ok()) return abort_with(std::move(st).error());
    }
    auto ended = multi.run(std::max(wait, std::chrono::milliseconds(1)));
    if (!ended.ok()) return abort_with(std::move(ended).error());
    for (auto& e : *ended) {
      PartSlot& s = slots[e.tag];
      s.active = false;
      std::optional<CoreError> failure;
      if (!e.result.ok()) failure = std::move(e.result).error();
      else if (e.result->status < 200 || e.result->status > 299)
        failure = s3::refused_error(e.result->status, e.result->body);
      if (failure) {
        if (++s.failures > 1) return abort_with(std::move(*failure));
        s.not_before = Clock::now() + bucket_.config().retry_delay;
        continue;
      }
      auto etag = e.result->header("etag");
      if (!etag || etag->empty())
        return abort_with(CoreError::protocol("the answer to UploadPart " + std::to_string(s.number) + " has no ETag"));
      parts[s.number - 1] = {s.number, *etag};
      sent += s.body.size();
      ++completed;
      s.busy = false;
      if (!progress(sent, size)) return abort_with(CoreError::cancelled());
    }
  }
  const std::string xml = completion_body(parts);
  auto done = bucket_.request("POST", key, {{"uploadId", upload_id}}, {{"content-type", "application/xml"}}, &xml);
  if (!done.ok()) return abort_with(std::move(done).error());
  if (auto st = s3::check_no_error_document(done->body, "CompleteMultipartUpload"); !st.ok())
    return abort_with(std::move(st).error());
  return sent;
}

}  // namespace wendrel
