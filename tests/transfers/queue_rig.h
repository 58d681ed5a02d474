#pragma once
// What the transfer suites share: the dispatcher harness with its recording
// shell, waiting (bounded) for a job's outcome, the xfer events of one job,
// file contents and their SHA-256, and a tear-down that disconnects every
// session and waits until its workers have ended.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_harness.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "transport/transport.h"

namespace wendrel::app::xfer_test {

using nlohmann::json;

using test::sha256_hex;

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A remote file the rig's server keeps on this machine's disk, as the
// server tells of it (length, modification time in whole seconds): what a
// download's claim names its source by.
inline RemoteFileInfo served_file(const std::filesystem::path& on_disk) {
  struct stat st {};
  EXPECT_EQ(::stat(on_disk.c_str(), &st), 0) << on_disk;
  return RemoteFileInfo{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

class QueueRig : protected test_harness::DispatchHarness {
 protected:
  ~QueueRig() { close_all(); }

  // The xfer payloads of one job of one session, in arrival order.
  std::vector<json> events_of(std::uint32_t session, std::uint64_t id) {
    std::vector<json> out;
    for (auto& [name, e] : shell.events_named("xfer"))
      if (e.value("session", 0u) == session && e.value("id", std::uint64_t{0}) == id) out.push_back(e);
    return out;
  }
  // The kinds of those events, with runs of "progress" shown once.
  std::vector<std::string> kinds_of(std::uint32_t session, std::uint64_t id) {
    std::vector<std::string> out;
    for (auto& e : events_of(session, id)) {
      std::string k = e.value("event", "");
      if (k == "progress" && !out.empty() && out.back() == "progress") continue;
      out.push_back(k);
    }
    return out;
  }
  static bool terminal(const json& e) {
    const std::string k = e.value("event", "");
    return k == "done" || k == "failed" || k == "cancelled";
  }
  // Waits until the job has its outcome event; answers it (null on time-out).
  json wait_outcome(std::uint32_t session, std::uint64_t id, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (auto& e : events_of(session, id))
        if (terminal(e)) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job " << id << " of session " << session << " never ended";
    return nullptr;
  }
  // Waits until pred holds for the job's events (bounded).
  template <class Pred>
  bool wait_events(std::uint32_t session, std::uint64_t id, Pred pred,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred(events_of(session, id))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::uint64_t enqueue(std::uint32_t session, bool upload, bool is_dir, const std::string& name,
                        const std::string& local, const std::string& remote, json overwrite = nullptr,
                        json resume = nullptr, json partial = nullptr) {
    json args = {{"sessionId", session}, {"upload", upload}, {"isDir", is_dir},
                 {"name", name},         {"local", local},   {"remote", remote}};
    if (!overwrite.is_null()) args["overwrite"] = overwrite;
    if (!resume.is_null()) args["resume"] = resume;
    if (!partial.is_null()) args["partial"] = partial;
    auto r = call("enqueue", args);
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value.get<std::uint64_t>() : 0;
  }

  std::uint64_t workers_of(std::uint32_t session) {
    auto s = get_session(sessions, session);
    return s ? s->transfers->workers.load() : 0;
  }

  // Disconnects every session and waits until all their workers have ended.
  void close_all() {
    std::vector<std::shared_ptr<Session>> open = sessions.snapshot();
    for (auto& s : open) call("disconnect", {{"sessionId", s->id}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& s : open) {
      while (s->transfers->workers.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(s->transfers->workers.load(), 0u) << "workers of session " << s->id << " still running";
    }
  }
};

}  // namespace wendrel::app::xfer_test
