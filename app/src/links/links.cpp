/*
 * Sorts texts that reach the program from outside into two lock-guarded queues of the process
 * state: links to open, and refused ones with a reason. A second start's link travels as a JSON
 * array through on_deep_link into PENDING_URLS, while a text that fails to parse goes through
 * report_refused_links into REFUSED_LINKS. Both ways store first and emit "open-url" afterwards,
 * so whoever answers the event finds the entry. The two take functions empty their queue under the
 * same lock that the writers hold.
 */
#include "links/links.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "links/url.h"
#include "log/app_log.h"
#include "runtime/app_identity.h"
#include "shell_api.h"
#include "state/process_state.h"

namespace wendrel::app {

namespace {

// The text begins with "sftp:" in any letter case: it means to be an sftp link.
bool looks_like_sftp_link(std::string_view text) {
  // Taking five characters from position 0 cannot throw; a shorter text such as "sft" simply
  // compares unequal.
  return wendrel::ascii_lower(std::string(text.substr(0, 5))) == "sftp:";
}

bool blank_or_control(char ch) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and would count as
  // blanks.
  const auto c = static_cast<unsigned char>(ch);
  return c <= 0x20 || c == 0x7F;
}

}  // namespace

void queue_sftp_urls(Shell& shell, const std::vector<std::string>& links) {
  std::lock_guard lock(PENDING_URLS.lock);
  // Links still waiting from an earlier call must not raise a new event, so growth is measured and
  // not mere presence.
  std::size_t before = PENDING_URLS.urls.size();
  for (const auto& link : links) {
    if (wendrel::ascii_lower(link.substr(0, 7)) == "sftp://") PENDING_URLS.urls.push_back(link);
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
    // Links gather in a local list, so returning here leaves the queue untouched even when earlier
    // elements were good.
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
    // Options and file names on the command line are passed over silently; refused_start_links
    // picks out the failed sftp texts.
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

std::string link_refusal_reason(std::string_view text) {
  // The server part: after "sftp://", up to the path, query or fragment,
  // without the user part before the last "@".
  std::string_view rest = text.substr(std::min<std::size_t>(text.size(), 5));
  if (rest.substr(0, 2) != "//") return "it names no server";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last "@" counts because a password may hold one: "me:p@ss@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // Colons within brackets belong to an IPv6 address: "[::1]:2222" splits into "[::1]" and "2222",
  // while "[::1]" alone has no port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char c : host)
    if (blank_or_control(c))
      return "its server name holds a blank or a control character (a blank inside a link is written %20)";
  if (host.empty()) return "it names no server";
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  // The digit and length tests must come first: they keep std::stoul from throwing. "70000" passes
  // both and fails on its value.
  if (!digits || port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
    return "its port is not a number from 0 to 65535";
  for (char c : text)
    if (blank_or_control(c)) return "it holds a blank or a control character (a blank inside a link is written %20)";
  return "it is not a valid sftp address";
}

std::vector<RefusedLink> refused_start_links(const std::vector<std::string>& args) {
  std::vector<RefusedLink> out;
  for (const auto& a : args)
    if (looks_like_sftp_link(a) && !parse_url(a)) out.push_back({a, link_refusal_reason(a)});
  return out;
}

std::vector<RefusedLink> refused_second_start_links(const std::vector<std::string>& argv) {
  if (argv.size() == 2) return refused_start_links({argv[1]});
  bool any = false;
  std::string joined;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    any = any || looks_like_sftp_link(argv[i]);
    joined += (i > 1 ? " " : "") + argv[i];
  }
  if (!any) return {};
  return {{joined, "it came as " + std::to_string(argv.size() - 1) +
                       " separate arguments, and a link is opened only when it comes alone (a blank inside a link is "
                       "written %20)"}};
}

void on_second_start_args(Shell& shell, const std::vector<std::string>& argv) {
  const auto links = second_start_links(argv);
  // By default dump() throws on invalid UTF-8; an href is pure ASCII, since parse_url escapes or
  // refuses other bytes.
  if (!links.empty()) on_deep_link(shell, nlohmann::json(links).dump());
  report_refused_links(shell, refused_second_start_links(argv));
}

void report_refused_links(Shell& shell, const std::vector<RefusedLink>& refused) {
  if (refused.empty()) return;
  {
    // The inner block frees the lock before the log is written and the event goes out.
    std::lock_guard lock(REFUSED_LINKS.lock);
    REFUSED_LINKS.links.insert(REFUSED_LINKS.links.end(), refused.begin(), refused.end());
  }
  for (const auto& r : refused) write_log("warn", "refused a link: " + r.reason);
  shell.emit_all("open-url", nullptr);
}

std::vector<RefusedLink> take_refused_links() {
  std::lock_guard lock(REFUSED_LINKS.lock);
  std::vector<RefusedLink> out;
  out.swap(REFUSED_LINKS.links);
  return out;
}

}  // namespace wendrel::app
