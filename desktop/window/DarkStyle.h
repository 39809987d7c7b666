// The light and the dark theme's styles. The dark theme as a style: the main window's widgets are drawn by code over Fusion with the
// dark palette, which costs what a palette costs at every polish and paint. The style sheet
// stays for the other windows (dialogs, menus, tool tips), which it reaches when they are first
// polished, and for the start page and the AI dock, which only a sheet draws as they look.
#pragma once

#include <QProxyStyle>
#include <QString>

namespace quorvel::desktop {

// Fusion, as both themes use it; the line edits' clear button looks its icon up in the icon
// theme when it is first drawn (the button shows only over typed text), so the window's first
// frame does not wait for the theme's index to be read.
class FusionStyle : public QProxyStyle {
 public:
  FusionStyle();
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* opt, const QWidget* w) const override;
};

class DarkStyle : public FusionStyle {
 public:
  // `sheet`: the dark style sheet for what the style leaves to it.
  explicit DarkStyle(QString sheet);

  void polish(QWidget* w) override;
  using QProxyStyle::polish;
  int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override;
  int styleHint(StyleHint h, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override;
  QSize sizeFromContents(ContentsType t, const QStyleOption* opt, const QSize& size, const QWidget* w) const override;
  QRect subElementRect(SubElement e, const QStyleOption* opt, const QWidget* w) const override;
  QRect subControlRect(ComplexControl c, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override;
  void drawPrimitive(PrimitiveElement e, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
  void drawControl(ControlElement e, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
  void drawComplexControl(ComplexControl c, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QString sheet;
};

}  // namespace quorvel::desktop
