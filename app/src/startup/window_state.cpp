/*
 * Turns the window states into a JSON object keyed by window label and back. Loading is lenient: a
 * bad field falls back to its default and a bad entry is left out, without losing the other
 * windows. Saving builds the document from the given map alone, so a label missing from it
 * disappears from the file.
 */
#include "startup/window_state.h"

#include <nlohmann/json.hpp>

#include "base/file_io.h"

namespace wendrel::app {

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates out;
  const auto text = read_whole_file(file);
  if (!text.ok()) return out;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  // Plain references, not a structured binding: clang before 16 (clang-tidy
  // here) cannot capture a binding in the lambdas below.
  for (const auto& item : doc.items()) {
    const std::string& label = item.key();
    const nlohmann::json& v = item.value();
    if (!v.is_object()) continue;
    WindowState s;
    auto num = [&](const char* k, int& dst) {
      // A missing or non-integer value leaves the default of WindowState in place: a width of
      // 800.5 stays 0, and the size check below then drops the window.
      if (auto it = v.find(k); it != v.end() && it->is_number_integer()) dst = it->get<int>();
    };
    auto flag = [&](const char* k, bool& dst) {
      if (auto it = v.find(k); it != v.end() && it->is_boolean()) dst = it->get<bool>();
    };
    num("x", s.x);
    num("y", s.y);
    num("width", s.width);
    num("height", s.height);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    // Only the size is checked; x and y may be zero or negative.
    if (s.width > 0 && s.height > 0) out[label] = s;
  }
  return out;
}

void save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"x", s.x},
                  {"y", s.y},
                  {"width", s.width},
                  {"height", s.height},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  std::error_code ec;
  // The error code overload keeps a failure from throwing; it is ignored like a failed write.
  std::filesystem::create_directories(file.parent_path(), ec);
  // A failed write keeps the last state whole; the windows open as they did.
  (void)write_file_atomically(file, doc.dump(2) + "\n");
}

}  // namespace wendrel::app
