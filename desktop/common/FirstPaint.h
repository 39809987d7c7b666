// Whether a top-level window has had its first paint. A window is exposed a few milliseconds
// before it paints; work that would hold the engine (thumbnails) waits for that paint, or it
// delays the page being drawn for it.
#pragma once

#include <QWidget>

#include <optional>

namespace quorvel::desktop {

// From now on `window` says whether it has painted (firstPainted).
void watchFirstPaint(QWidget* window);

// True once the watched window has painted, false before; nothing for a window nobody watches.
std::optional<bool> firstPainted(const QWidget* window);

}  // namespace quorvel::desktop
