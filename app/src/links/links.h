#pragma once
// sftp links from the system: the queue the front-end takes them from.

#include <string>
#include <string_view>
#include <vector>

namespace wendrel::app {

class Shell;

// Appends the links that begin with "sftp://" (any letter case) to
// PENDING_URLS and emits "open-url" once when it appended any.
void queue_sftp_urls(Shell& shell, const std::vector<std::string>& links);

// The deep-link event's payload: a JSON array of URL texts. Anything else, or
// one element that is not a URL, drops the whole event.
void on_deep_link(Shell& shell, std::string_view payload);

// Moves every queued link out, in queue order.
std::vector<std::string> take_pending_urls();

// The links of a command line the deep-link layer reports: the arguments that
// parse as URLs of a declared scheme, as their serialisation.
std::vector<std::string> start_links(const std::vector<std::string>& args);

// The deep-link event of a second start: one link when the argument list (the
// program path first) has exactly one argument and it is a URL of a declared
// scheme; else none.
std::vector<std::string> second_start_links(const std::vector<std::string>& argv);

}  // namespace wendrel::app
