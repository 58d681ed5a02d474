// Download: HEAD for the length and ETag, then 8 MiB ranges (each bound to
// that ETag), several in flight, each written at its own offset into the
// one temporary file; without a usable length, one GET of the whole object
// streamed to the file.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "s3/http_multi.h"
#include "s3/s3_keys.h"
#include "s3/s3_transport.h"
#include "transport/local_file.h"

namespace wendrel {
namespace {

using Clock = std::chrono::steady_clock;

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

// One range of the object: [first, last], of which [first, next) is on disk.
struct Range {
  std::uint64_t first = 0, last = 0, next = 0;
  int failures = 0;
  Clock::time_point not_before{};
  bool active = false;
  bool done() const { return next > last; }
};

// The body of one range request, written at its offset as it arrives. It
// accepts an answer only when it holds exactly bytes that follow what is on
// disk, so a server that ignores, moves or overruns a range never corrupts
// the file; whatever it wrote before a cut is kept, and the next request
// continues after it.
class RangeSink final : public s3::BodySink {
 public:
  RangeSink(LocalFile& file, Range& range, std::uint64_t length, std::uint64_t& received)
      : file_(file), range_(range), length_(length), received_(received) {}

  // Each request of the range begins where the bytes on disk end.
  void prepare() {
    asked_ = range_.next;
    allowed_ = range_.last;
    announced_.reset();
    header_.clear();
    violation_.reset();
    written_ = 0;
  }
  Status restart() override {
    prepare();
    return ok_status();
  }
  Status begin(long status, const s3::HttpResponse& head) override {
    const std::string asked = range_text(asked_, range_.last);
    if (status == 200) {
      // The whole object instead of the first range: taken as it is.
      if (asked_ == 0) {
        allowed_ = length_ - 1;
        announced_ = length_;
        return ok_status();
      }
      return violate("S3 ignored the range " + asked + " and sent the whole object");
    }
    if (status != 206) return violate("S3 answered the range " + asked + " with HTTP " + std::to_string(status));
    auto header = head.header("content-range");
    auto cr = header ? parse_content_range(*header) : std::nullopt;
    if (!cr) return violate("S3 answered the range " + asked + " without a usable Content-Range");
    header_ = *header;
    if (cr->first != asked_ || cr->last > range_.last || (cr->total && *cr->total != length_))
      return violate("S3 answered the range " + asked + " with " + *header);
    allowed_ = cr->last;
    announced_ = cr->last - cr->first + 1;
    return ok_status();
  }
  Status write(const char* data, std::size_t n) override {
    if (range_.next + n > allowed_ + 1)
      return violate("S3 answered the range " + range_text(asked_, range_.last) +
                     " with more bytes than the range holds");
    WENDREL_TRY(file_.write_at(data, n, range_.next));
    range_.next += n;
    written_ += n;
    received_ += n;
    return ok_status();
  }

  // After an answer that ended without a transport error: whether it held
  // all the bytes its head announced.
  Status check_complete() const {
    if (written_ == 0) return CoreError::protocol("S3 returned an empty range");
    if (announced_ && written_ != *announced_)
      return CoreError::protocol("S3 answered the range " + range_text(asked_, range_.last) + " with " + header_ +
                                 " and " + std::to_string(written_) + " bytes");
    return ok_status();
  }
  // A refused answer: the download fails at once, it is not asked again.
  const std::optional<CoreError>& violation() const { return violation_; }

 private:
  Status violate(std::string text) {
    violation_ = CoreError::protocol(text);
    return CoreError::protocol(std::move(text));
  }

  LocalFile& file_;
  Range& range_;
  std::uint64_t length_;
  std::uint64_t& received_;
  std::uint64_t asked_ = 0, allowed_ = 0, written_ = 0;
  std::optional<std::uint64_t> announced_;
  std::string header_;
  std::optional<CoreError> violation_;
};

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

// The ranges of one download in flight: the first alone (a server that
// ignores ranges answers it with the whole object), then up to kS3InFlight
// at once. A request that fails is sent once more after the bucket's retry
// delay, for the bytes of its range not yet on disk.
class RangedDownload {
 public:
  RangedDownload(s3::Bucket& bucket, s3::HttpMulti& multi, std::string key, std::optional<std::string> etag,
                 std::uint64_t length, LocalFile& file)
      : bucket_(bucket), key_(std::move(key)), etag_(std::move(etag)), length_(length), file_(file), multi_(multi) {
    for (std::uint64_t first = 0; first < length; first += kS3PartSize)
      ranges_.push_back({first, std::min(first + kS3PartSize, length) - 1, first});
    for (auto& r : ranges_) sinks_.push_back(std::make_unique<RangeSink>(file_, r, length_, received_));
  }
  // Nothing of this download stays in flight (its sinks go with it).
  ~RangedDownload() { multi_.stop_all(); }
  RangedDownload(const RangedDownload&) = delete;
  RangedDownload& operator=(const RangedDownload&) = delete;

  Status run(const ProgressFn& progress) {
    if (!multi_.valid()) return CoreError::protocol("cannot make an HTTP client");
    std::uint64_t reported = 0;
    for (;;) {
      const bool all_done = std::all_of(ranges_.begin(), ranges_.end(), [](const Range& r) { return r.done(); });
      // Progress (and the cancel answer) every 8 MiB received across all
      // ranges, and at the end.
      if (received_ >= reported + kS3PartSize || (all_done && received_ != reported)) {
        reported = received_;
        if (!progress(received_, length_)) return CoreError::cancelled();
      }
      if (all_done) return ok_status();
      WENDREL_TRY(start_ready(ranges_.front().done() && !ranges_.front().active));
      auto ended = multi_.run(next_wait());
      if (!ended.ok()) return std::move(ended).error();
      for (auto& e : *ended) WENDREL_TRY(settle(e.tag, std::move(e.result)));
    }
  }
  std::uint64_t received() const { return received_; }

 private:
  Status start_ready(bool first_done) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < ranges_.size() && multi_.has_free_slot(); ++i) {
      Range& r = ranges_[i];
      if (r.done() || r.active || r.not_before > now) continue;
      if (i > 0 && !first_done) break;
      sinks_[i]->prepare();
      s3::Params headers = {{"range", range_text(r.next, r.last)}};
      // Every range must come from the object the HEAD saw: one replaced in
      // between answers 412 and fails the download instead of being spliced.
      if (etag_) headers.emplace_back("if-match", *etag_);
      auto req = bucket_.prepare("GET", key_, {}, headers, nullptr, {.sink = sinks_[i].get()});
      WENDREL_TRY(multi_.start(i, req));
      r.active = true;
    }
    return ok_status();
  }

  // How long to wait for the network: short while a retry is due.
  std::chrono::milliseconds next_wait() const {
    auto wait = std::chrono::milliseconds(100);
    const auto now = Clock::now();
    for (const auto& r : ranges_) {
      if (r.active || r.done() || r.not_before <= now) continue;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(r.not_before - now));
    }
    return std::max(wait, std::chrono::milliseconds(1));
  }

  Status settle(std::size_t i, Result<s3::HttpResponse> result) {
    Range& r = ranges_[i];
    RangeSink& sink = *sinks_[i];
    r.active = false;
    if (sink.violation()) return *sink.violation();
    // The whole object, sent for the first range, fills the ranges after it
    // as far as it came (none of them has started yet).
    if (i == 0)
      for (auto& later : ranges_) later.next = std::max(later.next, std::min(r.next, later.last + 1));
    std::optional<CoreError> failure;
    if (!result.ok()) {
      failure = std::move(result).error();
    } else if (result->status < 200 || result->status > 299) {
      failure = s3::refused_error(result->status, result->body);
    } else {
      // A complete answer that held less than its range: the rest is asked
      // for next, not counted as a failure.
      WENDREL_TRY(sink.check_complete());
      // The file is synced before it replaces the target: its ranges go to
      // the disk while the rest arrives instead of all at that moment.
      if (r.done()) file_.start_writeback(r.first, r.last - r.first + 1);
      return ok_status();
    }
    if (r.done()) return ok_status();
    if (++r.failures > 1) return std::move(*failure);
    r.not_before = Clock::now() + bucket_.config().retry_delay;
    return ok_status();
  }

  s3::Bucket& bucket_;
  std::string key_;
  std::optional<std::string> etag_;
  std::uint64_t length_;
  LocalFile& file_;
  s3::HttpMulti& multi_;
  std::vector<Range> ranges_;
  std::vector<std::unique_ptr<RangeSink>> sinks_;
  std::uint64_t received_ = 0;
};

}  // namespace

s3::HttpMulti& S3Transport::multi() {
  if (!multi_) multi_ = std::make_unique<s3::HttpMulti>(kS3InFlight, bucket_.ca_file());
  return *multi_;
}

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
  // An object is at most 5 TiB; a larger length is no size of an object,
  // and planning ranges for it would take memory without end.
  constexpr std::uint64_t kMaxObject = 5ULL << 40;
  if (*length > kMaxObject)
    return CoreError::protocol("S3 announced " + std::to_string(*length) + " bytes for " + remote +
                               ", more than an object can hold");

  // Written under a temporary name and renamed over the target once whole:
  // a refused, failed or cancelled download leaves an old file untouched,
  // and keeps nothing (a retry starts afresh).
  const DownloadSource source{length, std::nullopt, /*resumable=*/false};
  return receive_download(local, false, source, [&](LocalFile& into, std::uint64_t) -> Result<std::uint64_t> {
    if (*length == 0) return std::uint64_t{0};
    RangedDownload ranged(bucket_, multi(), key, etag, *length, into);
    WENDREL_TRY(ranged.run(progress));
    return ranged.received();
  });
}

}  // namespace wendrel
