#include "edit/edit_watch.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/edited_files.h"
#include "edit/unsent_edits.h"
#include "log/app_log.h"
#include "ops/file_transfer.h"
#include "prefs/prefs.h"
#include "runtime/failure.h"
#include "shell_api.h"

namespace wendrel::app {

std::optional<FileTime> modification_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

namespace {

// A running watcher's state, shared with the flush at quit; `lock` makes one
// of them look and upload at a time.
struct LiveWatch {
  std::mutex lock;
  EditWatch watch;
};

struct LiveWatches {
  std::mutex lock;  // guards by_path
  std::map<std::string, std::shared_ptr<LiveWatch>> by_path;
};

// Never destroyed: watcher threads may still run while the program ends.
LiveWatches& live_watches() {
  static LiveWatches& w = *new LiveWatches;
  return w;
}

enum class Look { Keep, End };

std::atomic<std::uint32_t>& unsent_counter() {
  static std::atomic<std::uint32_t> n{0};
  return n;
}

void set_unsent(EditWatch& watch, bool unsent) {
  if (watch.unsent == unsent) return;
  watch.unsent = unsent;
  if (unsent) unsent_counter().fetch_add(1);
  else unsent_counter().fetch_sub(1);
}

// The record says what the server has now, so a copy kept at the end of the
// run is only one whose contents are newer.
void note_uploaded(const EditWatch& watch, const std::optional<FileTime>& time) {
  if (watch.folder.empty()) return;
  auto record = read_edit_record(watch.folder);
  if (!record) return;
  record->uploaded = time;
  if (!write_edit_record(watch.folder, *record)) write_log("warn", "could not note the upload of " + watch.name);
}

// Uploads the copy when its time differs from the one the server last had:
// at once after a save, and again every retry period after a failure (at
// quit always). Called with the watch's own lock held.
Look look_and_upload(EditWatch& watch, bool at_quit) {
  struct stat st {};
  if (::stat(watch.local_path.c_str(), &st) != 0) {
    set_unsent(watch, false);
    return Look::End;  // deleted, moved away or out of reach
  }
  const std::optional<FileTime> now = modification_time(watch.local_path);
  if (now == watch.last_seen) {
    set_unsent(watch, false);
    return Look::Keep;
  }
  set_unsent(watch, true);
  const auto clock = std::chrono::steady_clock::now();
  if (!at_quit && now == watch.failed && clock < watch.retry_at) return Look::Keep;

  std::lock_guard<std::mutex> g(watch.session->transport_lock);
  if (!watch.session->transport) return Look::End;  // the copy stays; the end of the run keeps it
  auto sent = transfer_file(*watch.session->transport,
                            {true, watch.local_path, watch.remote_path, {}, published_transfer_options()});
  if (sent.ok()) {
    // The time read before the upload: a save during it shows as a change.
    watch.last_seen = now;
    watch.failed.reset();
    // The record first: whoever sees the count drop (the close guard, the
    // end of the run) finds the record saying the server has this copy.
    note_uploaded(watch, now);
    set_unsent(watch, false);
  } else {
    watch.failed = now;
    watch.retry_at = clock + watch.retry_period;
  }
  const std::string message = sent.ok() ? std::string() : format_core_error(sent.error());
  if (at_quit) {
    // The page is gone by now: the log is where this outcome is told.
    if (sent.ok()) write_log("info", "uploaded " + watch.name + " saved just before quitting");
    else write_log("warn", "upload of " + watch.name + " at quit failed: " + message);
  } else if (watch.shell) {
    watch.shell->emit_all("edit", {{"name", watch.name}, {"ok", sent.ok()}, {"message", message}});
  }
  return Look::Keep;
}

}  // namespace

namespace {

// Registered before its thread starts, so a flush at quit right after an
// edit began still sees the copy.
std::shared_ptr<LiveWatch> register_watch(EditWatch watch) {
  auto live = std::make_shared<LiveWatch>();
  live->watch = std::move(watch);
  std::lock_guard<std::mutex> g(live_watches().lock);
  live_watches().by_path[live->watch.local_path] = live;
  return live;
}

void unregister_watch(const std::string& path) {
  std::shared_ptr<LiveWatch> live;
  {
    std::lock_guard<std::mutex> g(live_watches().lock);
    auto it = live_watches().by_path.find(path);
    if (it != live_watches().by_path.end()) {
      live = it->second;
      live_watches().by_path.erase(it);
    }
  }
  if (live) {
    std::lock_guard<std::mutex> g(live->lock);
    set_unsent(live->watch, false);  // no longer watched: the end of the run keeps it if need be
  }
  edited_files_remove(path);
}

void run_watch(const std::shared_ptr<LiveWatch>& live) {
  for (;;) {
    std::this_thread::sleep_for(kEditPollPeriod);
    std::lock_guard<std::mutex> g(live->lock);
    if (look_and_upload(live->watch, /*at_quit=*/false) == Look::End) break;
  }
}

}  // namespace

void edit_watch_loop(EditWatch watch) {
  const std::string path = watch.local_path;
  run_watch(register_watch(std::move(watch)));
  unregister_watch(path);
}

void flush_edits_before_quit(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<LiveWatch>> all;
  {
    std::lock_guard<std::mutex> g(live_watches().lock);
    for (const auto& [path, live] : live_watches().by_path) all.push_back(live);
  }
  if (all.empty()) return;
  // The uploads run on a thread of their own so a server that stops
  // answering can hold up the end of the program only until `limit`.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([all = std::move(all), done] {
    run_guarded([&] {
      for (const auto& live : all) {
        std::lock_guard<std::mutex> g(live->lock);
        (void)look_and_upload(live->watch, /*at_quit=*/true);
      }
    });
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready)
    write_log("warn", "quitting before the edited copies were all uploaded");
}

std::uint32_t unsent_edit_count() { return unsent_counter().load(); }

namespace {
std::atomic<std::int64_t> g_retry_ms{kEditRetryPeriod.count()};
}  // namespace

void set_edit_retry_period(std::chrono::milliseconds period) { g_retry_ms.store(period.count()); }
std::chrono::milliseconds edit_retry_period() { return std::chrono::milliseconds(g_retry_ms.load()); }

void start_edit_watch(EditWatch watch) {
  const std::string path = watch.local_path;
  std::thread([live = register_watch(std::move(watch)), path] {
    (void)run_guarded([&] { run_watch(live); });
    unregister_watch(path);
  }).detach();
}

}  // namespace wendrel::app
