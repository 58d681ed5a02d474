#pragma once
// The record a download moved in segments keeps with its partial file: which
// byte ranges of it hold the remote file's bytes, and which remote file
// (size and modification time) they came from. It is stored on the partial
// file itself (an extended attribute), so it lives exactly as long as the
// file and follows it through renames; a resume continues every range that
// is still missing. Where the file system keeps no such record, the partial
// file is cut to its contiguous prefix, which the plain resume continues.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendrel {

struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // one past the last byte
  bool operator==(const ByteRange&) const = default;
};

struct PartialRecord {
  std::uint64_t size = 0;       // the remote file's length
  std::int64_t mtime = -1;      // its modification time; -1 when the server sent none
  std::vector<ByteRange> done;  // sorted, merged
  bool operator==(const PartialRecord&) const = default;
};

// The attribute's name on the partial file.
inline constexpr const char* kPartialRecordAttr = "user.wendrel.ranges";

std::string encode_partial_record(const PartialRecord& record);
// None for text that is not a well-formed record (ranges out of order,
// overlapping or past the size).
std::optional<PartialRecord> decode_partial_record(const std::string& text);

// Sorts and merges touching or overlapping ranges; drops empty ones.
std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges);
// What [0, size) lacks beside the done ranges (merged).
std::vector<ByteRange> missing_ranges(const std::vector<ByteRange>& done, std::uint64_t size);
// The length of the run of done bytes from byte 0.
std::uint64_t contiguous_prefix(const std::vector<ByteRange>& done);

// Reads / writes / removes the record on an open file. Writing answers false
// where the file system keeps no extended attributes.
std::optional<PartialRecord> read_partial_record(int fd);
bool write_partial_record(int fd, const PartialRecord& record);
void remove_partial_record(int fd);

}  // namespace wendrel
