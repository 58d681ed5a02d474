#pragma once
// Pictures for the viewer as base64 text.

#include <cstdint>
#include <string>
#include <string_view>

#include "viewers/view_text.h"

namespace wendrel::app {

// 25 MiB: a picture of exactly this size is still shown.
inline constexpr std::uint64_t kImageLimit = 26214400;
inline constexpr const char* kImageTooLarge = "image too large to view (>25 MiB)";

// The picture's base64 text, or kImageTooLarge past kImageLimit bytes.
ViewText encode_image_base64(std::string_view bytes);

}  // namespace wendrel::app
