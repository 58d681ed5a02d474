#pragma once
// A connection that answers a folder's listing again from its first answer,
// for work that changes nothing on the server and walks the same folders
// more than once (the synchronisation preview walks the destination for its
// copies and again for its removals). Any call that changes the server
// forgets every answer kept.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/transport.h"

namespace wendrel {

class ListingCache final : public Transport {
 public:
  explicit ListingCache(Transport& real) : real_(real) {}

  TransportFeatures features() const override { return real_.features(); }
  // A failed listing is not kept: it is asked again next time.
  Result<std::vector<FileEntry>> list(const std::string& path) override;
  std::size_t last_list_unusable() const override { return last_unusable_; }
  Result<bool> folder_exists(const std::string& path) override { return real_.folder_exists(path); }

  Result<std::uint64_t> download(const std::string& remote, const std::string& local,
                                 const ProgressFn& progress) override {
    return real_.download(remote, local, progress);
  }
  Result<std::uint64_t> upload(const std::string& local, const std::string& remote,
                               const ProgressFn& progress) override;
  Status mkdir(const std::string& path) override;
  Status remove_file(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status keepalive() override { return real_.keepalive(); }
  void close() override { real_.close(); }

 private:
  struct Kept {
    std::vector<FileEntry> entries;
    std::size_t unusable = 0;
  };
  Transport& real_;
  std::map<std::string, Kept> kept_;
  std::size_t last_unusable_ = 0;
};

}  // namespace wendrel
