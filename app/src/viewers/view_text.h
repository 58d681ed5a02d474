#pragma once
// What the viewer helpers answer: a text, or the error text in its place.

#include <string>

namespace wendrel::app {

struct ViewText {
  bool ok = false;
  std::string text;  // the value when ok, otherwise the error text

  static ViewText value(std::string t) { return {true, std::move(t)}; }
  static ViewText failure(std::string t) { return {false, std::move(t)}; }
};

}  // namespace wendrel::app
