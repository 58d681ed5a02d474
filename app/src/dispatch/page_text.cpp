/*
 * Walks a JSON value recursively and rewrites in place the strings and object keys that need
 * escaping; numbers, flags and null stay as they are.
 */
#include "dispatch/page_text.h"

#include <string>
#include <utility>

#include "base/utf8.h"

namespace wendrel::app {

void to_page_text(nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      auto& s = value.get_ref<std::string&>();
      if (name_needs_text_escape(s)) s = name_to_text(s);
      return;
    }
    case nlohmann::json::value_t::array:
      for (auto& el : value) to_page_text(el);
      return;
    case nlohmann::json::value_t::object: {
      bool keys_change = false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        to_page_text(it.value());
        keys_change = keys_change || name_needs_text_escape(it.key());
      }
      if (!keys_change) return;
      // Keys cannot be changed in place, so the object is rebuilt, moving over values that were
      // already converted above.
      nlohmann::json out = nlohmann::json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[name_to_text(it.key())] = std::move(it.value());
      value = std::move(out);
      return;
    }
    default: return;
  }
}

}  // namespace wendrel::app
