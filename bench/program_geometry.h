// Where the program's window opens when no size was kept: most of the screen, centred. The
// start-up benchmark's floor windows take the same place, so that they fill as many pixels.
#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <algorithm>

inline QRect programGeometry() {
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(std::min(free.width() * 92 / 100, 1600), std::min(free.height() * 92 / 100, 1050));
  return {free.center() - QPoint(size.width() / 2, size.height() / 2), size};
}
