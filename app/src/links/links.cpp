#include "links/links.h"

#include <nlohmann/json.hpp>

#include "links/url.h"
#include "runtime/app_identity.h"
#include "shell_api.h"
#include "state/process_state.h"

namespace wendrel::app {

void queue_sftp_urls(Shell& shell, const std::vector<std::string>& links) {
  std::lock_guard lock(PENDING_URLS.lock);
  std::size_t before = PENDING_URLS.urls.size();
  for (const auto& link : links) {
    std::string low;
    for (std::size_t i = 0; i < link.size() && i < 7; ++i) {
      char c = link[i];
      low += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (low == "sftp://") PENDING_URLS.urls.push_back(link);
  }
  // Emitting only posts the event to the UI loop, so holding the lock here
  // cannot block on a window; a front-end answering with take_pending_urls
  // always finds the new links.
  if (PENDING_URLS.urls.size() > before) shell.emit_all("open-url", nullptr);
}

void on_deep_link(Shell& shell, std::string_view payload) {
  nlohmann::json doc = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return;
  std::vector<std::string> links;
  for (const auto& el : doc) {
    if (!el.is_string()) return;
    auto url = parse_url(el.get<std::string>());
    if (!url) return;
    links.push_back(url->href);
  }
  queue_sftp_urls(shell, links);
}

std::vector<std::string> take_pending_urls() {
  std::lock_guard lock(PENDING_URLS.lock);
  std::vector<std::string> out;
  out.swap(PENDING_URLS.urls);
  return out;
}

std::vector<std::string> start_links(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto url = parse_url(a);
    if (url && url->scheme == kLinkScheme) out.push_back(url->href);
  }
  return out;
}

std::vector<std::string> second_start_links(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return {};
  auto url = parse_url(argv[1]);
  if (!url || url->scheme != kLinkScheme) return {};
  return {url->href};
}

}  // namespace wendrel::app
