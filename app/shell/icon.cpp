/*
 * Paints the window icon in code from a 16 by 16 grid of colour letters, enlarging it by repeating
 * cells so edges stay sharp.
 */
#include "icon.h"

#include <array>
#include <cstdint>

namespace wendrel::shell {
namespace {

// D ground, A amber, B blue, G green.
constexpr std::array<const char*, 16> kRows = {
    "DDDDDDDDDDDDDDDD", "DDDDDDDDDDDDDDDD", "DDAAAAAAAAADDDDD", "DDAAAAAAAAADDDDD",
    "DDAAGGGBBBBBBBDD", "DDAAGGGGBBBBBBDD", "DDAAGGGGGBBBBBDD", "DDAAAGGGGGBBBBDD",
    "DDAAABGGGGGBBBDD", "DDAAABBGGGGGBBDD", "DDAAABBBGGGGBBDD", "DDDDDBBBBGGGBBDD",
    "DDDDDBBBBBGGBBDD", "DDDDDBBBBBBGBBDD", "DDDDDDDDDDDDDDDD", "DDDDDDDDDDDDDDDD",
};

std::uint32_t colour(char c) {
  switch (c) {
    case 'A': return 0xD69E2E;
    case 'B': return 0x3182CE;
    case 'G': return 0x38B26E;
    default: return 0x181C24;
  }
}

GdkPixbuf* draw(int size) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Integer division picks the cell: at size 48, x = 7 gives 112 / 48 = 2, so a cell covers 3
      // by 3 pixels.
      std::uint32_t c = colour(kRows[static_cast<std::size_t>(y * 16 / size)][x * 16 / size]);
      // Rows can be padded, so step by the stride, not size * 4.
      guchar* p = px + y * stride + x * 4;
      // The casts keep the low byte: 0xD69E2E is stored as D6, 9E, 2E.
      p[0] = static_cast<guchar>(c >> 16);
      p[1] = static_cast<guchar>(c >> 8);
      p[2] = static_cast<guchar>(c);
      p[3] = 255;
    }
  }
  return pb;
}

}  // namespace

GList* app_icon_list() {
  GList* list = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256}) list = g_list_append(list, draw(size));
  return list;
}

}  // namespace wendrel::shell
