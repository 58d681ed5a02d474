#include "ops/listing_cache.h"

namespace wendrel {

Result<std::vector<FileEntry>> ListingCache::list(const std::string& path) {
  if (auto it = kept_.find(path); it != kept_.end()) {
    last_unusable_ = it->second.unusable;
    return it->second.entries;
  }
  auto listed = real_.list(path);
  last_unusable_ = real_.last_list_unusable();
  if (listed) kept_[path] = Kept{*listed, last_unusable_};
  return listed;
}

Result<std::uint64_t> ListingCache::upload(const std::string& local, const std::string& remote,
                                           const ProgressFn& progress) {
  kept_.clear();
  return real_.upload(local, remote, progress);
}

Status ListingCache::mkdir(const std::string& path) {
  kept_.clear();
  return real_.mkdir(path);
}

Status ListingCache::remove_file(const std::string& path) {
  kept_.clear();
  return real_.remove_file(path);
}

Status ListingCache::remove_dir(const std::string& path) {
  kept_.clear();
  return real_.remove_dir(path);
}

Status ListingCache::rename(const std::string& from, const std::string& to) {
  kept_.clear();
  return real_.rename(from, to);
}

}  // namespace wendrel
