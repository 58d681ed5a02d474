// Download: HEAD for the length and ETag, then 8 MiB ranges (each bound to
// that ETag) written in order; without a usable length, one GET of the whole
// object streamed to the file.

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "s3/s3_keys.h"
#include "s3/s3_transport.h"
#include "transport/local_file.h"

namespace wendrel {
namespace {

std::optional<std::int64_t> parse_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return std::nullopt;
  return v;
}

struct ContentRange {
  std::uint64_t first = 0, last = 0;
  std::optional<std::uint64_t> total;
};

// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> parse_content_range(const std::string& text) {
  if (text.rfind("bytes ", 0) != 0) return std::nullopt;
  auto dash = text.find('-', 6), slash = text.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  auto first = parse_int(text.substr(6, dash - 6)), last = parse_int(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
  ContentRange cr{static_cast<std::uint64_t>(*first), static_cast<std::uint64_t>(*last), std::nullopt};
  std::string total = text.substr(slash + 1);
  if (total != "*") {
    auto t = parse_int(total);
    if (!t || *t < 0) return std::nullopt;
    cr.total = static_cast<std::uint64_t>(*t);
  }
  return cr;
}

std::string range_text(std::uint64_t first, std::uint64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// Accepts a range answer only when it holds exactly the bytes that follow what
// was received, so a server that ignores or cuts a range never corrupts the file.
Status check_range_answer(const s3::HttpResponse& resp, std::uint64_t first, std::uint64_t last, std::uint64_t length) {
  const std::string asked = range_text(first, last);
  if (resp.status == 200) {
    if (first == 0 && resp.body.size() == length) return ok_status();  // the whole object at once
    return CoreError::protocol("S3 ignored the range " + asked + " and sent the whole object");
  }
  if (resp.status != 206)
    return CoreError::protocol("S3 answered the range " + asked + " with HTTP " + std::to_string(resp.status));
  auto header = resp.header("content-range");
  auto cr = header ? parse_content_range(*header) : std::nullopt;
  if (!cr) return CoreError::protocol("S3 answered the range " + asked + " without a usable Content-Range");
  if (cr->first != first || cr->last - cr->first + 1 != resp.body.size() || (cr->total && *cr->total != length))
    return CoreError::protocol("S3 answered the range " + asked + " with " + *header + " and " +
                               std::to_string(resp.body.size()) + " bytes");
  return ok_status();
}

// The body of a whole-object GET, written to the download file as it comes;
// a second attempt starts a fresh temporary file.
class DownloadSink final : public s3::BodySink {
 public:
  explicit DownloadSink(const std::string& local) : local_(local) {}
  Status restart() override {
    out_.reset();
    written_ = 0;
    auto started = LocalDownload::start(local_, false);
    if (!started) return std::move(started).error();
    out_.emplace(std::move(started).value());
    return ok_status();
  }
  Status write(const char* data, std::size_t n) override {
    if (!out_) return CoreError::io_message("the download file is not open");
    WENDREL_TRY(out_->file().write_all(data, n));
    written_ += n;
    return ok_status();
  }
  std::uint64_t written() const { return written_; }
  Status finish() { return out_ ? out_->finish(std::nullopt) : ok_status(); }

 private:
  std::string local_;
  std::optional<LocalDownload> out_;
  std::uint64_t written_ = 0;
};

Result<std::uint64_t> download_whole(s3::Bucket& bucket, const std::string& key, const std::string& local,
                                     const ProgressFn& progress) {
  // Without a usable length the object may be any size: it streams to the
  // file instead of being held in memory.
  DownloadSink sink(local);
  auto resp = bucket.request("GET", key, {}, {}, nullptr, false, {.sink = &sink});
  if (!resp.ok()) return std::move(resp).error();
  const std::uint64_t n = sink.written();
  if (!progress(n, n)) return CoreError::cancelled();
  WENDREL_TRY(sink.finish());
  return n;
}

}  // namespace

Result<std::uint64_t> S3Transport::download(const std::string& remote, const std::string& local,
                                            const ProgressFn& progress) {
  const std::string key = s3::object_key(remote);
  std::optional<std::uint64_t> length;
  std::optional<std::string> etag;
  auto head = bucket_.request("HEAD", key, {}, {}, nullptr);
  if (head.ok() && head->status == 200) {
    if (auto cl = head->header("content-length")) {
      auto v = parse_int(*cl);
      if (v && *v >= 0) length = static_cast<std::uint64_t>(*v);
    }
    etag = head->header("etag");
    if (etag && etag->empty()) etag.reset();
  }
  if (!length) return download_whole(bucket_, key, local, progress);

  // Written under a temporary name and renamed over the target once whole:
  // a refused, failed or cancelled download leaves an old file untouched.
  std::optional<LocalDownload> out;
  if (auto started = LocalDownload::start(local, false)) out.emplace(std::move(started).value());
  else return std::move(started).error();
  std::uint64_t received = 0;
  while (received < *length) {
    const std::uint64_t last = std::min(received + kS3PartSize - 1, *length - 1);
    // Every range must come from the object the HEAD saw: one replaced in
    // between answers 412 and fails the download instead of being spliced.
    s3::Params headers = {{"range", range_text(received, last)}};
    if (etag) headers.emplace_back("if-match", *etag);
    auto resp = bucket_.request("GET", key, {}, headers, nullptr, false, {.limit = last - received + 1});
    if (!resp.ok()) {
      // A server that ignores ranges sends the whole object for the first
      // one: it is fetched again streaming to the file, never held in memory.
      if (received == 0 && s3::is_over_limit(resp.error())) {
        out.reset();
        return download_whole(bucket_, key, local, progress);
      }
      if (s3::is_over_limit(resp.error()))
        return CoreError::protocol("S3 answered the range " + range_text(received, last) +
                                   " with more bytes than the range holds");
      return std::move(resp).error();
    }
    if (resp->body.empty()) return CoreError::protocol("S3 returned an empty range");
    WENDREL_TRY(check_range_answer(*resp, received, last, *length));
    WENDREL_TRY(out->file().write_all(resp->body.data(), resp->body.size()));
    received += resp->body.size();
    if (!progress(received, *length)) return CoreError::cancelled();
  }
  WENDREL_TRY(out->finish(std::nullopt));
  return received;
}

}  // namespace wendrel
