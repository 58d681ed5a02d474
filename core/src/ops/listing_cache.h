#pragma once
// A connection that answers a folder's listing again from its first answer,
// for work that changes nothing on the server and walks the same folders
// more than once (the synchronisation preview walks the destination for its
// copies and again for its removals). Any call that changes the server
// forgets every answer kept.
//
// prefetch() lists a tree on a thread of its own while the caller compares:
// the server's answers come in while the local side is read, instead of one
// after the other. The connection is only ever used by one thread at a time:
// the prefetching one until it ends; a listing it did not keep, and any
// other call, waits for it to end first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops/masks.h"
#include "transport/transport.h"

namespace wendrel {

class ListingCache final : public Transport {
 public:
  explicit ListingCache(Transport& real) : real_(real) {}
  // Stops a prefetch still running (after its listing in flight).
  ~ListingCache() override;
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // Lists root and every folder below it that is not a link and that the
  // masks leave in (as the walks go), depth first in listing order, down to
  // the walks' depth limit. Called at most once, before any other call.
  void prefetch(const std::string& root, const MaskList& masks);

  TransportFeatures features() const override { return real_.features(); }
  // A failed listing is not kept: it is asked again next time. A kept
  // answer serves every question it asked at least as much as (a listing
  // for a delete serves a walk's and a plain one; the prefetch asks the
  // walk's question).
  Result<std::vector<FileEntry>> list(const std::string& path) override { return answer(path, Asked::Plain); }
  Result<std::vector<FileEntry>> list_for_walk(const std::string& path) override { return answer(path, Asked::Walk); }
  Result<std::vector<FileEntry>> list_for_delete(const std::string& path) override {
    return answer(path, Asked::Delete);
  }
  std::size_t last_list_unusable() const override { return last_unusable_; }
  Result<bool> folder_exists(const std::string& path) override;

  Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                 const ProgressFn& progress) override;
  Result<std::uint64_t> upload(const std::string& local, const std::string& remote, const ProgressFn& progress,
                               const TransferOptions& options = {}) override;
  Status mkdir(const std::string& path) override;
  Status remove_file(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status keepalive() override;
  void close() override;

 private:
  // Which listing of the real connection answered: each marks more links.
  enum class Asked : std::uint8_t { Plain, Walk, Delete };
  struct Kept {
    std::vector<FileEntry> entries;
    std::size_t unusable = 0;
    Asked asked = Asked::Plain;
  };
  Result<std::vector<FileEntry>> answer(const std::string& path, Asked asked);
  Result<std::vector<FileEntry>> ask_real(const std::string& path, Asked asked);
  void run_prefetch(std::string root, MaskList masks);
  // Waits until no prefetch runs any more; the connection is then this thread's.
  void settle();
  // settle(), then forgets every kept listing.
  void forget();

  Transport& real_;
  std::mutex lock_;  // guards kept_ and prefetching_
  std::condition_variable changed_;
  std::map<std::string, Kept> kept_;
  bool prefetching_ = false;
  std::atomic<bool> stop_{false};
  std::thread worker_;
  std::size_t last_unusable_ = 0;  // the caller's thread only
};

}  // namespace wendrel
