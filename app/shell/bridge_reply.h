#pragma once
// The answers of the command bridge. An answer is turned into its JSON text
// on the thread that produced it; the UI thread only wraps the finished text
// in a script string, which the page's bridge parses. Large answers waiting
// for the UI thread are bounded in number, so a burst of big listings neither
// floods the event loop nor piles up in memory, and the heap is handed back
// to the system once such a burst is over. WebKit's reply handle and its
// script context are released on the UI thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

namespace wendrel::shell {

class PendingReply;

// Holds a reply handle of a script message; made on the UI thread.
std::shared_ptr<PendingReply> make_pending_reply(WebKitScriptMessageReply* reply, JSCContext* context);

// Answers the page's call with {ok, value} or {ok: false, error}; any thread.
void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, nlohmann::json value);

// The page has parsed the large answer `id` (its "ack" field); UI thread.
void acknowledge_reply(std::uint64_t id);

// Marks the calling thread as the UI thread (the one running the GTK loop).
void mark_ui_thread();
bool on_ui_thread();

}  // namespace wendrel::shell
