#include "bridge_reply.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "runtime/failure.h"
#include "runtime/heap_trim.h"

namespace wendrel::shell {
namespace {

// An answer of this size or more counts as large.
constexpr std::size_t kLargeReply = 256 * 1024;
// Large answers on their way to a page: handed to the UI thread and not yet
// parsed by the page (it acknowledges each one), so the web process never
// has a long queue of them ahead of a small answer.
constexpr int kMaxLargeInFlight = 1;
// A page that never acknowledges (it was closed or reloaded) frees the slot
// after this long.
constexpr guint kAckTimeoutMs = 3000;
// The heap is trimmed once no large answer has been in flight this long.
constexpr gint64 kTrimQuietUs = 500 * 1000;

std::atomic<std::thread::id> g_ui_thread{};

std::mutex g_large_lock;  // guards the four below
std::condition_variable g_large_freed;
int g_large_in_flight = 0;
std::uint64_t g_next_ack = 1;
std::set<std::uint64_t> g_unacked;  // delivered, not yet acknowledged
gint64 g_last_release = 0;
bool g_trim_armed = false;  // UI thread only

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

// On the UI thread: trims once large answers have stopped for a while.
void arm_trim() {
  if (g_trim_armed) return;
  g_trim_armed = true;
  g_timeout_add(
      200,
      +[](gpointer) -> gboolean {
        {
          std::lock_guard guard(g_large_lock);
          if (g_large_in_flight > 0 || g_get_monotonic_time() - g_last_release < kTrimQuietUs) return G_SOURCE_CONTINUE;
        }
        g_trim_armed = false;
        wendrel::app::trim_heap_soon();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// On the UI thread: frees the slot of a large answer once, on its
// acknowledgement or its time-out.
void release_large(std::uint64_t id) {
  {
    std::lock_guard guard(g_large_lock);
    if (g_unacked.erase(id) == 0) return;
    --g_large_in_flight;
    g_last_release = g_get_monotonic_time();
  }
  g_large_freed.notify_all();
  arm_trim();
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

void acknowledge_reply(std::uint64_t id) { release_large(id); }

void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, nlohmann::json value) {
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  text += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  value = nullptr;  // the tree is bigger than its text: gone before any wait
  if (on_ui_thread() || text.size() < kLargeReply) {
    text += '}';
    if (on_ui_thread()) {
      pending->deliver(text);
      return;
    }
    post_to_ui([pending, text = std::move(text)] { pending->deliver(text); });
    return;
  }
  // A large answer from a worker waits for a free slot, and the page says
  // when it has taken it ("ack").
  std::uint64_t id = 0;
  {
    std::unique_lock lock(g_large_lock);
    g_large_freed.wait(lock, [] { return g_large_in_flight < kMaxLargeInFlight; });
    ++g_large_in_flight;
    id = g_next_ack++;
    g_unacked.insert(id);
  }
  text += ",\"ack\":" + std::to_string(id) + "}";
  post_to_ui([pending, text = std::move(text), id]() mutable {
    pending->deliver(text);
    std::string().swap(text);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kAckTimeoutMs,
        +[](gpointer data) -> gboolean {
          release_large(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
          return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)), nullptr);
  });
}

}  // namespace wendrel::shell
