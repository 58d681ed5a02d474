#pragma once
// A connection that hands every call it must answer to a real one, for a test
// that changes one or two calls and keeps the rest. Only the calls every
// transport answers are passed on; the others keep Transport's own answers.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/transport.h"

namespace wendrel::test {

class ForwardingTransport : public Transport {
 public:
  explicit ForwardingTransport(std::unique_ptr<Transport> real) : real_(std::move(real)) {}
  TransportFeatures features() const override { return real_->features(); }
  Result<std::vector<FileEntry>> list(const std::string& p) override { return real_->list(p); }
  Result<std::uint64_t> download(const std::string& r, const std::string& l, const ProgressFn& f) override {
    return real_->download(r, l, f);
  }
  Result<std::uint64_t> upload(const std::string& l, const std::string& r, const ProgressFn& f,
                               const TransferOptions& o = {}) override {
    return real_->upload(l, r, f, o);
  }
  Status mkdir(const std::string& p) override { return real_->mkdir(p); }
  Status remove_file(const std::string& p) override { return real_->remove_file(p); }
  Status remove_dir(const std::string& p) override { return real_->remove_dir(p); }
  Status rename(const std::string& a, const std::string& b) override { return real_->rename(a, b); }
  Status keepalive() override { return real_->keepalive(); }
  void close() override { real_->close(); }

 protected:
  Transport& real() { return *real_; }

 private:
  std::unique_ptr<Transport> real_;
};

}  // namespace wendrel::test
