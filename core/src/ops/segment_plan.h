#pragma once
// The plan of one large file moved in segments over several connections:
// whether a file is one for segments, the segments its missing ranges are cut
// into, and, for the resume of a download, which ranges its kept partial file
// already holds (the record stored with it). Moving the segments (threads,
// connections, progress) is the caller's; this says only what to move.

#include <cstdint>
#include <optional>
#include <vector>

#include "transport/partial_ranges.h"
#include "transport/transport.h"

namespace wendrel {

// Files from this size on are moved in segments when more than one
// connection may run.
inline constexpr std::uint64_t kSegmentedMin = 64ULL << 20;

// Below a failed upload segment's reported count, the bytes the server may
// not have acknowledged yet (the writes kept in flight, and a block).
inline constexpr std::uint64_t kUnacknowledged = 3ULL << 20;

// The segments of the missing ranges: each range cut into pieces of about
// `piece` bytes (at least one byte).
std::vector<ByteRange> cut_segments(const std::vector<ByteRange>& missing, std::uint64_t piece);
// The piece size for a file of `size` bytes over at most `connections`:
// about four segments per connection, between 8 and 64 MiB.
std::uint64_t segment_piece(std::uint64_t size, std::uint64_t connections);

struct SegmentPlan {
  PartialRecord record;             // what the file holds, of which remote file
  std::vector<ByteRange> segments;  // what is to move
  std::uint64_t present = 0;        // bytes already in place
};

// A download of the remote file info describes over at most `connections`.
// The ranges a kept record names are continued only when it is of the same
// remote file (length and time); else the whole file moves.
SegmentPlan plan_download(const RemoteFileInfo& info, const std::optional<PartialRecord>& kept,
                          std::uint64_t connections);
// An upload of a local file of `size` bytes: all of it.
SegmentPlan plan_upload(std::uint64_t size, std::uint64_t connections);
// The record a failed download keeps: the plan's, with what arrived added.
PartialRecord record_after(const SegmentPlan& plan, const std::vector<ByteRange>& arrived);

}  // namespace wendrel
