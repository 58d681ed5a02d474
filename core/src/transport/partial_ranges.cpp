/*
 * Keeps account of which byte ranges of a partly downloaded file have arrived, as text in an
 * extended attribute of the file itself, so it survives a rename. A record that fails the
 * decoder's checks counts as none. Ranges are half-open, and the range arithmetic merges first, so
 * it takes them in any order.
 */
#include "transport/partial_ranges.h"

#include <sys/xattr.h>

#include <algorithm>
#include <sstream>

namespace wendrel {

namespace {

// Records are small; a bigger attribute is not one of ours.
constexpr std::size_t kMaxRecord = 64 * 1024;

}  // namespace

// Writes the ranges in the order given; decoding refuses unsorted or overlapping ones, so they
// must be merged beforehand.
std::string encode_partial_record(const PartialRecord& record) {
  std::ostringstream out;
  out << "1 " << record.size << ' ' << record.mtime;
  for (const ByteRange& r : record.done) out << ' ' << r.begin << '-' << r.end;
  return out.str();
}

std::optional<PartialRecord> decode_partial_record(const std::string& text) {
  std::istringstream in(text);
  int version = 0;
  PartialRecord record;
  if (!(in >> version >> record.size >> record.mtime) || version != 1) return std::nullopt;
  std::string item;
  std::uint64_t last_end = 0;
  while (in >> item) {
    const auto dash = item.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= item.size()) return std::nullopt;
    if (item.find_first_not_of("0123456789-") != std::string::npos) return std::nullopt;
    ByteRange r;
    try {
      r.begin = std::stoull(item.substr(0, dash));
      r.end = std::stoull(item.substr(dash + 1));
    } catch (...) {
      return std::nullopt;
    }
    // One bad range discards the whole record. Touching ranges such as 0-5 5-9 pass.
    if (r.end <= r.begin || r.begin < last_end || r.end > record.size) return std::nullopt;
    last_end = r.end;
    record.done.push_back(r);
  }
  return record;
}

std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    if (r.end <= r.begin) continue;
    // Touching ranges join too: 0-5 and 5-9 become 0-9. The max keeps a range that lies inside the
    // previous one from shortening it.
    if (!merged.empty() && r.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, r.end);
    else merged.push_back(r);
  }
  return merged;
}

// With size 100, done 0-10 and 20-30 leaves 10-20 and 30-100.
std::vector<ByteRange> missing_ranges(const std::vector<ByteRange>& done, std::uint64_t size) {
  std::vector<ByteRange> gaps;
  std::uint64_t at = 0;
  for (const ByteRange& r : merge_ranges(done)) {
    if (r.begin >= size) break;
    if (r.begin > at) gaps.push_back({at, r.begin});
    at = std::max(at, r.end);
  }
  if (at < size) gaps.push_back({at, size});
  return gaps;
}

std::uint64_t contiguous_prefix(const std::vector<ByteRange>& done) {
  const auto merged = merge_ranges(done);
  // Without a range starting at byte 0, nothing can be continued by appending.
  return !merged.empty() && merged.front().begin == 0 ? merged.front().end : 0;
}

std::optional<PartialRecord> read_partial_record(int fd) {
  std::string buf(kMaxRecord, '\0');
  const ssize_t n = ::fgetxattr(fd, kPartialRecordAttr, buf.data(), buf.size());
  // An absent attribute, or one larger than the buffer (ERANGE), ends here as well.
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return decode_partial_record(buf);
}

bool write_partial_record(int fd, const PartialRecord& record) {
  const std::string text = encode_partial_record(record);
  // A longer text would not fit the buffer read_partial_record uses.
  if (text.size() > kMaxRecord) return false;
  return ::fsetxattr(fd, kPartialRecordAttr, text.data(), text.size(), 0) == 0;
}

void remove_partial_record(int fd) { (void)::fremovexattr(fd, kPartialRecordAttr); }

}  // namespace wendrel
