#pragma once
// The transfer queue as the page drives it, for the benches: commands
// through the dispatcher, and a wait on the recorded "xfer" events until
// the jobs end.

#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch_harness.h"
#include "sftp_tools.h"

namespace wendrel::bench {

struct Queue {
  app::test_harness::DispatchHarness h;
  std::size_t cursor = 0;
  std::uint32_t session = 0;

  nlohmann::json call(const std::string& name, nlohmann::json args) {
    auto a = h.send(name, std::move(args)).get();
    if (!a.ok) throw std::runtime_error(name + ": " + a.value.dump());
    return a.value;
  }
  std::uint64_t enqueue(bool upload, bool is_dir, const std::string& local, const std::string& remote) {
    return call("enqueue", {{"sessionId", session},
                            {"upload", upload},
                            {"isDir", is_dir},
                            {"name", "bench"},
                            {"local", local},
                            {"remote", remote}})
        .get<std::uint64_t>();
  }
  // Waits until every id has ended; throws on a failed or cancelled one.
  void wait(std::set<std::uint64_t> ids) {
    while (!ids.empty()) {
      {
        std::lock_guard<std::mutex> g(h.shell.mu);
        for (; cursor < h.shell.events.size(); ++cursor) {
          const nlohmann::json& e = h.shell.events[cursor].second;
          if (h.shell.events[cursor].first != "xfer") continue;
          const std::string k = e["event"];
          if (k == "done") ids.erase(e["id"].get<std::uint64_t>());
          else if (k == "failed" || k == "cancelled") throw std::runtime_error("job ended: " + e.dump());
        }
        h.shell.events.clear();  // keep the record small over thousands of events
        cursor = 0;
      }
      if (!ids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Enqueues the jobs (local, remote) and times them until the last ends.
  double run(const std::vector<std::pair<std::string, std::string>>& jobs, bool upload, bool is_dir) {
    return seconds([&] {
      std::set<std::uint64_t> ids;
      for (auto& [l, r] : jobs) ids.insert(enqueue(upload, is_dir, l, r));
      wait(ids);
    });
  }
};

}  // namespace wendrel::bench
