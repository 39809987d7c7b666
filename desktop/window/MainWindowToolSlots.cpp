// The window's tool commands: each forwards to the tool unit that does the work. A unit is made
// on first use, takes the window as its host and keeps its state for the window's life.
#include "desktop/window/MainWindow.h"

// Local edits: redaction, replacement, stamps, signature image, N-up and merging.

// Pages and copies: ranges and splits, insertion and cropping, page images, compare, XFDF,
// data extraction, text recognition.

// Through the backend: its tools, bookmarks, form designer, exports, purchase requests; and the
// AI dock's features.

namespace quorvel::desktop {

template <class T>
T& MainWindow::tool() {
  std::shared_ptr<void>& unit = toolUnits[std::type_index(typeid(T))];
  if (!unit) unit = std::make_shared<T>(static_cast<ToolHost&>(*this));
  return *static_cast<T*>(unit.get());
}

// Local edits.

// Pages and copies.

// Through the backend, and the AI dock.

}  // namespace quorvel::desktop
