#pragma once
// The system drag of local files out of a window: a GTK drag source offering
// the files as text/uri-list, copy only, with the program's drag picture.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace wendrel::app {
class DragOutAnswer;
}

namespace wendrel::shell {

// Starts the drag from `window` (its web view is `view`) at the pointer's
// present position; runs on the UI thread. The request comes from the page
// after it saw the pointer leave the window with the button held, so there is
// no pointer event to start from: the drag takes the seat's pointer as it is
// now. When the button is no longer held the drag ends at once as cancelled.
// The end (dropped or cancelled) or a failure to start goes to `answer`.
void begin_drag_out(GtkWindow* window, GtkWidget* view, const std::vector<std::string>& paths,
                    const std::shared_ptr<app::DragOutAnswer>& answer);

// True for a drag this process started (a drop of our own drag onto our own
// window is not a file drop from the desktop).
bool is_own_drag(GdkDragContext* ctx);

}  // namespace wendrel::shell
