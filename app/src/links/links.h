#pragma once
// sftp links from the system: the queue the front-end takes them from.

#include <string>
#include <string_view>
#include <vector>

#include "state/process_state.h"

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

// Why a text that begins with "sftp:" (any letter case) is not a link the
// program can open: a server name holding a blank or a control character,
// no server name, a port that is not a number up to 65535; else a general
// sentence.
std::string link_refusal_reason(std::string_view text);

// The arguments of a start that begin with "sftp:" but are no URL, each with
// the reason it is refused. They are never opened; the user is told.
std::vector<RefusedLink> refused_start_links(const std::vector<std::string>& args);

// The same for a second start (the program path first): its one argument
// when it is such a text, or, when the start came with more than one
// argument and one of them begins with "sftp:", all of them as one text (a
// link split at its blanks by whatever started the program).
std::vector<RefusedLink> refused_second_start_links(const std::vector<std::string>& argv);

// What the running instance does with a second start's arguments: its link
// is queued (through on_deep_link), a refused one is reported.
void on_second_start_args(Shell& shell, const std::vector<std::string>& argv);

// Keeps refused links for the front-end, logs each refusal (without the
// link, which may hold a password) and emits "open-url" once when there are
// any, so that a page that takes its links hears of them too.
void report_refused_links(Shell& shell, const std::vector<RefusedLink>& refused);

// Moves every refused link out, in arrival order.
std::vector<RefusedLink> take_refused_links();

}  // namespace wendrel::app
