#pragma once
// The window icon: the application's 16-pixel design and larger copies of it.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace wendrel::shell {

// Icons of 16, 32, 48, 64, 128 and 256 pixels (the caller frees the list and
// unrefs the pictures).
GList* app_icon_list();

}  // namespace wendrel::shell
