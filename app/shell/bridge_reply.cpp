#include "bridge_reply.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "startup/failure.h"

namespace wendrel::shell {
namespace {

// An answer of this size or more counts as large.
constexpr std::size_t kLargeReply = 256 * 1024;
// Large answers handed to the UI thread and not yet delivered.
constexpr int kMaxLargeInFlight = 2;
// Bytes of large answers delivered before the heap is trimmed.
constexpr std::size_t kTrimAfter = 16 * 1024 * 1024;

std::atomic<std::thread::id> g_ui_thread{};

std::mutex g_large_lock;  // guards g_large_in_flight and g_large_delivered
std::condition_variable g_large_freed;
int g_large_in_flight = 0;
std::size_t g_large_delivered = 0;
std::atomic<bool> g_trim_running{false};

template <typename Fn>
void post_to_ui(Fn fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        wendrel::app::run_guarded(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void trim_heap_soon() {
  if (g_trim_running.exchange(true)) return;
  // malloc_trim walks every arena; it runs on a thread of its own so the UI
  // thread never pays for it.
  try {
    std::thread([] {
      ::malloc_trim(0);
      g_trim_running.store(false);
    }).detach();
  } catch (...) {
    g_trim_running.store(false);
  }
}

void large_delivered(std::size_t bytes) {
  bool trim = false;
  {
    std::lock_guard guard(g_large_lock);
    --g_large_in_flight;
    g_large_delivered += bytes;
    if (g_large_in_flight == 0 && g_large_delivered >= kTrimAfter) {
      g_large_delivered = 0;
      trim = true;
    }
  }
  g_large_freed.notify_all();
  if (trim) trim_heap_soon();
}

}  // namespace

void mark_ui_thread() { g_ui_thread.store(std::this_thread::get_id()); }
bool on_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply_(webkit_script_message_reply_ref(r)), context_(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // An unanswered call still resolves, so the page never waits forever.
    if (!answered_) deliver(R"({"ok":false,"error":"no reply"})");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // On the UI thread.
  void deliver(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

std::shared_ptr<PendingReply> make_pending_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The last holder may be a worker thread (a task's reply callback); the
  // WebKit and JSC objects then go back to the UI thread to be released.
  return std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
    if (on_ui_thread()) {
      delete p;
      return;
    }
    post_to_ui([p] { delete p; });
  });
}

void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, const nlohmann::json& value) {
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  text += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '}';
  if (on_ui_thread()) {
    pending->deliver(text);
    return;
  }
  const std::size_t size = text.size();
  const bool large = size >= kLargeReply;
  if (large) {
    std::unique_lock lock(g_large_lock);
    g_large_freed.wait(lock, [] { return g_large_in_flight < kMaxLargeInFlight; });
    ++g_large_in_flight;
  }
  post_to_ui([pending, text = std::move(text), large, size]() mutable {
    pending->deliver(text);
    std::string().swap(text);
    if (large) large_delivered(size);
  });
}

}  // namespace wendrel::shell
