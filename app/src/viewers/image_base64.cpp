/*
 * Encodes a picture, testing the raw size before the longer base64 text is built.
 */
#include "viewers/image_base64.h"

#include "base/base64.h"

namespace wendrel::app {

ViewText encode_image_base64(std::string_view bytes) {
  if (bytes.size() > kImageLimit) return ViewText::failure(kImageTooLarge);
  return ViewText::value(base64_encode(bytes));
}

}  // namespace wendrel::app
