/*
 * Marks a watched window with a dynamic property that starts false and turns true at its first
 * paint event. A filter object parented to the window sets it, then removes itself and is deleted.
 * firstPainted reads the property; when the property is absent, the window was never watched.
 */
#include "desktop/common/FirstPaint.h"

#include <QEvent>
#include <QVariant>

namespace quorvel::desktop {

namespace {

constexpr char kPainted[] = "quorvelFirstPainted";

class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : QObject(window) { window->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parent() && e->type() == QEvent::Paint) {
      watched->setProperty(kPainted, true);
      watched->removeEventFilter(this);
      deleteLater();
    }
    // Returning false lets the paint go on to the window as usual.
    return false;
  }
};

}  // namespace

void watchFirstPaint(QWidget* window) {
  // Any existing value, false or true, means the window is watched already, so no second filter is
  // added.
  if (!window || window->property(kPainted).isValid()) return;
  window->setProperty(kPainted, false);
  new PaintWatch(window);
}

std::optional<bool> firstPainted(const QWidget* window) {
  const QVariant painted = window ? window->property(kPainted) : QVariant();
  if (!painted.isValid()) return std::nullopt;
  return painted.toBool();
}

}  // namespace quorvel::desktop
