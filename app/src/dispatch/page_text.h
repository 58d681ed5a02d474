#pragma once
// The one crossing between the back end's names, which are bytes, and the
// page's texts: what goes to the page has every text in the reversible form
// of base/utf8.h (name_to_text), and what a command takes as a path or name
// is turned back into its bytes (name_from_text, applied by the argument
// decoding to the keys declared with path_arg()). A name that is not UTF-8 so
// reaches the page readably and comes back as the very bytes it was listed
// with, never as another name.

#include <nlohmann/json.hpp>

namespace wendrel::app {

// Rewrites, in place, every text of a value the back end sends to the page
// (strings and object keys, at any depth) into its page form.
void to_page_text(nlohmann::json& value);

}  // namespace wendrel::app
