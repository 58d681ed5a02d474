/*
 * Answers listing questions from a map with two sources: a worker thread that walks a tree ahead
 * of the caller, and the caller's own misses. A question waits until its folder is in the map or
 * the worker has ended; on a miss the caller joins the worker, asks the real connection and keeps
 * a successful answer. Calls that change the server go through forget(), the other forwarded
 * operations through settle().
 */
#include "ops/listing_cache.h"

#include <utility>

#include "ops/local_fs.h"
#include "ops/tree_copy.h"

namespace wendrel {

ListingCache::~ListingCache() {
  stop_.store(true);
  // Destroying a std::thread that is still joinable ends the process, so the join has to come
  // first.
  if (worker_.joinable()) worker_.join();
}

void ListingCache::prefetch(const std::string& root, const MaskList& masks) {
  if (worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set before the thread starts: otherwise a question asked at once could find it false, miss,
    // and sit in settle() until the whole tree is listed.
    prefetching_ = true;
  }
  worker_ = std::thread([this, root, masks] { run_prefetch(root, masks); });
}

void ListingCache::run_prefetch(std::string root, MaskList masks) {
  try {
    std::vector<std::pair<std::string, std::size_t>> pending{{std::move(root), 0}};
    while (!pending.empty() && !stop_.load()) {
      auto [path, depth] = std::move(pending.back());
      pending.pop_back();
      auto listed = real_.list_for_walk(path);
      const std::size_t unusable = real_.last_list_unusable();
      if (!listed) continue;  // the walk asks again and reports it
      // The sub-folders in listing order: the first is listed next.
      std::vector<std::string> below;
      // Gathered before the entries are moved into the map below. A folder at the depth limit is
      // still listed, but nothing under it is queued.
      if (depth < kMaxWalkDepth)
        for (const FileEntry& e : *listed)
          if (is_real_remote_folder(e) && !is_excluded(masks, e.name, true) && check_server_name(e.name).ok())
            below.push_back(join_remote(path, e.name));
      {
        std::lock_guard<std::mutex> g(lock_);
        kept_[path] = Kept{std::move(listed).value(), unusable, Asked::Walk};
      }
      changed_.notify_all();
      // The pending list is a stack, so sub-folders a, b, c are pushed as c, b, a; a is popped
      // next, and its own sub-folders come before b.
      for (auto it = below.rbegin(); it != below.rend(); ++it) pending.push_back({std::move(*it), depth + 1});
    }
  } catch (...) {
    // Out of memory, say: the walk lists what is missing itself.
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Reached after an exception too; a flag left true would keep answer() and settle() waiting
    // for ever.
    prefetching_ = false;
  }
  changed_.notify_all();
}

void ListingCache::settle() {
  {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return !prefetching_; });
  }
  if (worker_.joinable()) worker_.join();
}

void ListingCache::forget() {
  // Settling comes first, since a running worker could put a listing back after the clear.
  settle();
  std::lock_guard<std::mutex> g(lock_);
  kept_.clear();
}

Result<std::vector<FileEntry>> ListingCache::ask_real(const std::string& path, Asked asked) {
  switch (asked) {
    case Asked::Plain: return real_.list(path);
    case Asked::Walk: return real_.list_for_walk(path);
    case Asked::Delete: return real_.list_for_delete(path);
  }
  return real_.list(path);
}

Result<std::vector<FileEntry>> ListingCache::answer(const std::string& path, Asked asked) {
  // Where every listing marks links, any kept answer serves every question.
  if (!real_.features().listing_hides_links) asked = Asked::Plain;
  {
    std::unique_lock<std::mutex> g(lock_);
    // A folder the worker failed to list never enters the map, so a question for it waits here
    // until the prefetch ends.
    changed_.wait(g, [&] { return !prefetching_ || kept_.count(path) > 0; });
    // The order of Asked decides: a kept Walk answer serves Plain but not Delete, which asks again
    // and replaces it.
    if (auto it = kept_.find(path); it != kept_.end() && it->second.asked >= asked) {
      last_unusable_ = it->second.unusable;
      return it->second.entries;
    }
  }
  settle();
  auto listed = ask_real(path, asked);
  last_unusable_ = real_.last_list_unusable();
  if (listed) {
    std::lock_guard<std::mutex> g(lock_);
    kept_[path] = Kept{*listed, last_unusable_, asked};
  }
  return listed;
}

Result<bool> ListingCache::folder_exists(const std::string& path) {
  settle();
  return real_.folder_exists(path);
}

Result<std::uint64_t> ListingCache::download(const std::string& remote, const std::string& local,
                                             const ProgressFn& progress) {
  settle();
  return real_.download(remote, local, progress);
}

Result<std::uint64_t> ListingCache::upload(const std::string& local, const std::string& remote,
                                           const ProgressFn& progress, const TransferOptions& options) {
  forget();
  return real_.upload(local, remote, progress, options);
}

Status ListingCache::mkdir(const std::string& path) {
  forget();
  return real_.mkdir(path);
}

Status ListingCache::remove_file(const std::string& path) {
  forget();
  return real_.remove_file(path);
}

Status ListingCache::remove_dir(const std::string& path) {
  forget();
  return real_.remove_dir(path);
}

Status ListingCache::rename(const std::string& from, const std::string& to) {
  forget();
  return real_.rename(from, to);
}

Status ListingCache::keepalive() {
  settle();
  return real_.keepalive();
}

void ListingCache::close() {
  settle();
  real_.close();
}

}  // namespace wendrel
