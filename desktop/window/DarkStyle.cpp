#include "desktop/window/DarkStyle.h"

#include <QAbstractItemView>
#include <QIconEngine>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace quorvel::desktop {

namespace {

// The theme's colours; the sheet uses the same.
const QColor kBase(0x16, 0x16, 0x1f);
const QColor kSurface(0x1e, 0x1e, 0x2b);
const QColor kElevated(0x26, 0x26, 0x36);
const QColor kLine(0x30, 0x30, 0x4a);
const QColor kAccent(0x7c, 0x5c, 0xff);
const QColor kText(0xe6, 0xe7, 0xf0);
const QColor kMuted(0x9a, 0xa0, 0xb8);
const QColor kDisabled(0x5d, 0x61, 0x78);

QColor accent(double alpha) {
  QColor c = kAccent;
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The style draws the main window's widgets; every other window has the sheet.
bool inMain(const QWidget* w) { return w && qobject_cast<const QMainWindow*>(w->window()); }

// The tool tip of a widget of the main window (a tip's parent is the widget it is about).
bool isTip(const QWidget* w) { return w && w->inherits("QTipLabel") && inMain(w->parentWidget()); }

bool named(const QWidget* w, const char* name) { return w && w->objectName() == QLatin1String(name); }

// A box with a 1 px border whose outer edge is `r`, rounded as a sheet draws it.
void roundedBox(QPainter* p, const QRectF& r, double radius, const QColor& fill, const QColor& border) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
  p->setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  const QRectF box = border.isValid() ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r;
  p->drawRoundedRect(box, radius, radius);
  p->restore();
}

// A panel with a line of `line` along one edge.
void panelWithLine(QPainter* p, const QRect& r, const QColor& fill, Qt::Edge edge) {
  p->fillRect(r, fill);
  switch (edge) {
    case Qt::BottomEdge: p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), kElevated); break;
    case Qt::TopEdge: p->fillRect(QRect(r.left(), r.top(), r.width(), 1), kElevated); break;
    default: break;
  }
}

// Padding of an item view's rows (the sheet's ::item padding), and whether the rows have a
// line under them.
int itemPadding(const QWidget* w) {
  if (named(w, "thumbPanel")) return 4;
  if (named(w, "commentsList")) return 6;
  return 0;
}

// A menu of the main window's menu bar (a submenu's parent is its menu).
bool underMenuBar(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<const QMenuBar*>(p)) return inMain(p);
  return false;
}

bool isItemView(const QWidget* w) { return qobject_cast<const QAbstractItemView*>(w) != nullptr; }

// Horizontal padding inside a line edit's border.
int editPadding(const QWidget* w) { return named(w, "searchEdit") ? 10 : 6; }
constexpr int kEditPaddingV = 4;
constexpr int kComboArrow = 18;

QRect inset(const QRect& r, int d) { return r.adjusted(d, d, -d, -d); }

// An icon that is made when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make(std::move(make)) {}
  void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(p, r, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  bool isNull() override { return icon().isNull(); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  const QIcon& icon() {
    if (make) {
      made = make();
      make = nullptr;
    }
    return made;
  }

  std::function<QIcon()> make;
  QIcon made;
};

}  // namespace

FusionStyle::FusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Widgets take their standard icons when they are made (a menu bar its extension button's,
// a line edit its clear button's) and mostly never show them; made at once, the first would
// have Qt load every image-format plugin to tell a PNG's format while the window is built,
// whether or not anything ever draws one.
QIcon FusionStyle::standardIcon(StandardPixmap icon, const QStyleOption* opt, const QWidget*) const {
  // What the option says (the direction) is kept; the widget may be gone when it is drawn.
  const Qt::LayoutDirection direction = opt ? opt->direction : QGuiApplication::layoutDirection();
  QStyle* fusion = baseStyle();
  return QIcon(new DeferredIconEngine([fusion, direction, icon] {
    QStyleOption o;
    o.direction = direction;
    return fusion->standardIcon(icon, &o, nullptr);
  }));
}

DarkStyle::DarkStyle(QString sheet) : sheet(std::move(sheet)) {}

void DarkStyle::polish(QWidget* w) {
  FusionStyle::polish(w);
  if (!w) return;
  if (!w->styleSheet().isEmpty()) {
    // A tool button with a sheet of its own (a colour swatch) keeps the least size the
    // theme gives every tool button, its own 2 px border included.
    if (qobject_cast<QToolButton*>(w) && inMain(w)) w->setMinimumSize(34, 34);
    return;
  }
  // A widget under an ancestor's sheet is the sheet's.
  if (w->style() != this) return;
  // A tool tip takes its look from the widget it is about, not from a sheet of its own.
  if (isTip(w)) {
    // The room around the text that the sheet's border and padding gave a tip.
    w->setContentsMargins(9, 7, 9, 8);
    return;
  }
  // The menu bar's menus wait for the bar's sheet, which they share.
  if (qobject_cast<QMenu*>(w) && underMenuBar(w)) return;
  // The start page and the AI dock are drawn by the sheet alone, scoped to them; so is every
  // other window (dialogs, menus, tool tips, pop-ups).
  const bool ownSheet = named(w, "startView") || named(w, "aiPanel") || (w->isWindow() && !qobject_cast<QMainWindow*>(w));
  if (ownSheet && !sheet.isEmpty()) {
    w->setStyleSheet(sheet);
    // The widget is being polished by this style: the sheet's style polishes it instead.
    w->style()->polish(w);
    return;
  }
  if (!inMain(w)) return;

  auto colour = [w](QPalette::ColorRole role, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(role, c);
    // A label on a toolbar takes the bar's button roles.
    if (role == QPalette::WindowText) pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
  };
  if (auto* label = qobject_cast<QLabel*>(w)) {
    if (named(w, "muted") || named(w, "pageTotal")) {
      colour(QPalette::WindowText, kMuted);
      label->setContentsMargins(6, 0, 6, 0);
    } else if (named(w, "zoomLabel")) {
      label->setContentsMargins(6, 3, 6, 3);
    } else if (named(w, "searchLabel")) {
      colour(QPalette::WindowText, kMuted);
      label->setContentsMargins(10, 0, 10, 0);
    } else if (qobject_cast<QStatusBar*>(w->parentWidget())) {
      colour(QPalette::WindowText, kMuted);
    }
  } else if (qobject_cast<QStatusBar*>(w)) {
    colour(QPalette::WindowText, kMuted);
  } else if (qobject_cast<QToolButton*>(w)) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, kDisabled);
    w->setPalette(pal);
    if (named(w, "searchToggle")) {
      QFont f = w->font();
      f.setBold(true);
      w->setFont(f);
    }
  } else if (isItemView(w)) {
    QPalette pal = w->palette();
    const bool page = named(w, "thumbPanel") || named(w, "outlinePanel") || named(w, "commentsList");
    pal.setColor(QPalette::Base, page ? kBase : kSurface);
    pal.setColor(QPalette::HighlightedText, kText);
    if (named(w, "thumbPanel")) pal.setColor(QPalette::Text, kMuted);
    w->setPalette(pal);
  } else if (qobject_cast<QComboBox*>(w) || qobject_cast<QMenuBar*>(w)) {
    // Their menus and lists are the sheet's: the menu bar (for all its menus) and a combo box
    // take the sheet when first pressed or keyed, before anything opens; until then the style
    // draws them as the sheet does.
    w->installEventFilter(this);
  } else if (qobject_cast<QTabBar*>(w)) {
    // The bar's own background, beside and behind its tabs.
    w->setAutoFillBackground(true);
    colour(QPalette::Window, kSurface);
  }
}

bool DarkStyle::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type t = e->type();
  if (t == QEvent::MouseButtonPress || t == QEvent::KeyPress || t == QEvent::Wheel || t == QEvent::Shortcut) {
    auto* w = qobject_cast<QWidget*>(watched);
    if ((qobject_cast<QComboBox*>(w) || qobject_cast<QMenuBar*>(w)) && w->styleSheet().isEmpty() && !sheet.isEmpty()) {
      w->removeEventFilter(this);
      w->setStyleSheet(sheet);
    }
  }
  return FusionStyle::eventFilter(watched, e);
}

int DarkStyle::pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const {
  if (m == PM_ToolTipLabelFrameWidth && isTip(w)) return 4;
  if (inMain(w)) {
    switch (m) {
      case PM_ScrollBarExtent: return 12;
      case PM_ScrollBarSliderMin: return 32;
      case PM_DockWidgetSeparatorExtent: return 4;
      case PM_ToolBarItemSpacing: return 3;
      case PM_ToolBarFrameWidth: return 0;
      case PM_ToolBarItemMargin: return 6;
      case PM_ToolBarSeparatorExtent: return 13;
      case PM_ToolBarHandleExtent: return 0;
      case PM_MenuBarVMargin: return 2;
      case PM_MenuBarHMargin: return 4;
      case PM_MenuBarPanelWidth: return 0;
      case PM_MenuBarItemSpacing: return 6;
      case PM_DockWidgetTitleMargin: return 6;
      case PM_TabBarTabHSpace:
      case PM_TabBarTabVSpace:
      case PM_TabBarTabShiftHorizontal:
      case PM_TabBarTabShiftVertical:
      case PM_TabBarBaseOverlap:
      case PM_ButtonShiftHorizontal:
      case PM_ButtonShiftVertical: return 0;
      case PM_DefaultFrameWidth:
        if (qobject_cast<const QLineEdit*>(w) || isItemView(w)) return 1;
        break;
      default: break;
    }
  }
  return QProxyStyle::pixelMetric(m, opt, w);
}

int DarkStyle::styleHint(StyleHint h, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const {
  if (h == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
  return QProxyStyle::styleHint(h, opt, w, ret);
}

QSize DarkStyle::sizeFromContents(ContentsType t, const QStyleOption* opt, const QSize& size, const QWidget* w) const {
  if (!inMain(w)) return QProxyStyle::sizeFromContents(t, opt, size, w);
  switch (t) {
    case CT_ToolButton: {
      // Border, padding and the least content of the sheet's buttons.
      const int least = named(w, "searchToggle") ? 26 : 22;
      return size.expandedTo(QSize(least, 22)) + QSize(13, 13);
    }
    case CT_LineEdit: {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(opt);
      if (!frame || frame->lineWidth <= 0) return size;
      QSize s = size + QSize(2 * (1 + editPadding(w)), 2 * (1 + kEditPaddingV));
      if (named(w, "searchEdit")) s.setWidth(std::max(s.width(), 220 + 2 * (1 + editPadding(w))));
      return s;
    }
    case CT_SpinBox: return QSize(std::max(size.width(), 44), size.height()) + QSize(14, 10);
    case CT_ComboBox: return size + QSize(16 + kComboArrow, 10);
    case CT_MenuBarItem: return size + QSize(20, 10);
    case CT_TabBarTab: {
      const QSize s = size + QSize(28, 16);
      return QSize(std::max(s.width(), 80 + 28), s.height());
    }
    case CT_ItemViewItem: {
      const int pad = itemPadding(w);
      const QSize s = QProxyStyle::sizeFromContents(t, opt, size, w);
      if (pad == 0) return s;
      return s + QSize(2 * pad, 2 * pad + (named(w, "commentsList") ? 1 : 0));
    }
    default: break;
  }
  return QProxyStyle::sizeFromContents(t, opt, size, w);
}

QRect DarkStyle::subElementRect(SubElement e, const QStyleOption* opt, const QWidget* w) const {
  if (!inMain(w)) return QProxyStyle::subElementRect(e, opt, w);
  switch (e) {
    case SE_LineEditContents: {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(opt);
      if (!frame || frame->lineWidth <= 0) break;
      const int h = 1 + editPadding(w);
      return opt->rect.adjusted(h, 1 + kEditPaddingV, -h, -(1 + kEditPaddingV));
    }
    case SE_ShapedFrameContents:
    case SE_FrameContents:
      if (isItemView(w)) return named(w, "outlinePanel") ? inset(opt->rect, 4) : opt->rect;
      break;
    case SE_ItemViewItemText:
    case SE_ItemViewItemDecoration:
    case SE_ItemViewItemCheckIndicator:
    case SE_ItemViewItemFocusRect: {
      const int pad = itemPadding(w);
      if (pad == 0) break;
      QStyleOptionViewItem item = *qstyleoption_cast<const QStyleOptionViewItem*>(opt);
      // A selected thumbnail's border stands inside its padding, as the sheet's box model has it.
      const bool border = named(w, "thumbPanel") && (item.state & State_Selected);
      item.rect = inset(item.rect, pad + (border ? 1 : 0));
      return QProxyStyle::subElementRect(e, &item, w);
    }
    default: break;
  }
  return QProxyStyle::subElementRect(e, opt, w);
}

QRect DarkStyle::subControlRect(ComplexControl c, const QStyleOptionComplex* opt, SubControl sc,
                                const QWidget* w) const {
  if (!inMain(w)) return QProxyStyle::subControlRect(c, opt, sc, w);
  const QRect r = opt->rect;
  switch (c) {
    case CC_ScrollBar: {
      const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt);
      if (!bar) break;
      // No arrows: the groove is the whole bar.
      const bool horizontal = bar->orientation == Qt::Horizontal;
      const int length = horizontal ? r.width() : r.height();
      const int range = bar->maximum - bar->minimum;
      int slider = length;
      if (range > 0) {
        const qint64 whole = static_cast<qint64>(range) + bar->pageStep;
        slider = static_cast<int>(static_cast<qint64>(length) * bar->pageStep / std::max<qint64>(whole, 1));
        slider = std::clamp(slider, std::min(proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, w), length), length);
      }
      const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - slider,
                                                bar->upsideDown);
      auto span = [&](int from, int len) {
        return horizontal ? QRect(r.left() + from, r.top(), len, r.height())
                          : QRect(r.left(), r.top() + from, r.width(), len);
      };
      switch (sc) {
        case SC_ScrollBarGroove: return r;
        case SC_ScrollBarSlider: return span(start, slider);
        case SC_ScrollBarSubPage: return span(0, start);
        case SC_ScrollBarAddPage: return span(start + slider, length - start - slider);
        case SC_ScrollBarSubLine: return span(0, 0);
        case SC_ScrollBarAddLine: return span(length, 0);
        default: return {};
      }
    }
    case CC_SpinBox:
      switch (sc) {
        case SC_SpinBoxFrame: return r;
        case SC_SpinBoxEditField: return r.adjusted(7, 1 + kEditPaddingV, -7, -(1 + kEditPaddingV));
        case SC_SpinBoxUp:
        case SC_SpinBoxDown: return {};
        default: break;
      }
      break;
    case CC_ComboBox:
      switch (sc) {
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup: return r;
        case SC_ComboBoxEditField: return r.adjusted(6, 1 + kEditPaddingV, -(1 + kComboArrow), -(1 + kEditPaddingV));
        case SC_ComboBoxArrow: return QRect(r.right() - kComboArrow, r.top() + 1, kComboArrow, r.height() - 2);
        default: break;
      }
      break;
    default: break;
  }
  return QProxyStyle::subControlRect(c, opt, sc, w);
}

void DarkStyle::drawPrimitive(PrimitiveElement e, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
  if (e == PE_PanelTipLabel && isTip(w)) {
    p->fillRect(opt->rect, kBase);
    roundedBox(p, opt->rect, 4, kElevated, kAccent);
    return;
  }
  if (!inMain(w)) return QProxyStyle::drawPrimitive(e, opt, p, w);
  const QRect r = opt->rect;
  const bool hover = (opt->state & State_MouseOver) && (opt->state & State_Enabled);
  switch (e) {
    case PE_PanelButtonTool:
      if (w && w->inherits("QDockWidgetTitleButton")) {
        if (hover) roundedBox(p, r, 4, kElevated, QColor());
        return;
      }
      if (opt->state & State_On)
        roundedBox(p, r, 6, accent(0.22), kAccent);
      else if (opt->state & State_Sunken)
        roundedBox(p, r, 6, kLine, kLine);
      else if (hover)
        roundedBox(p, r, 6, kElevated, kLine);
      return;
    case PE_FrameButtonTool:
    case PE_FrameFocusRect:
    case PE_FrameLineEdit:
    case PE_FrameStatusBarItem:
    case PE_FrameDockWidget:
    case PE_FrameTabWidget:
    case PE_IndicatorToolBarHandle:
      return;
    case PE_PanelLineEdit: {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(opt);
      if (!frame || frame->lineWidth <= 0) return;
      const bool focus = opt->state & State_HasFocus;
      roundedBox(p, r, named(w, "searchEdit") ? 12 : 6, kElevated, focus ? kAccent : kLine);
      return;
    }
    case PE_PanelMenuBar: panelWithLine(p, r, kSurface, Qt::BottomEdge); return;
    case PE_PanelToolBar: panelWithLine(p, r, kSurface, Qt::BottomEdge); return;
    case PE_PanelStatusBar: panelWithLine(p, r, kSurface, Qt::TopEdge); return;
    case PE_IndicatorToolBarSeparator:
      // The slot less its margins, as wide as the toolbar's layout made the slot.
      p->fillRect((opt->state & State_Horizontal) ? r.adjusted(6, 4, -6, -4) : r.adjusted(4, 6, -4, -6), kElevated);
      return;
    case PE_IndicatorDockWidgetResizeHandle: p->fillRect(r, hover ? kAccent : kSurface); return;
    case PE_PanelItemViewItem: {
      const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(opt);
      if (!item) break;
      if (named(w, "commentsList")) p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), kSurface);
      if (!(item->state & State_Selected)) return;
      if (named(w, "thumbPanel"))
        roundedBox(p, r, 6, accent(0.25), kAccent);
      else
        p->fillRect(r, accent(0.30));
      return;
    }
    default: break;
  }
  QProxyStyle::drawPrimitive(e, opt, p, w);
}

void DarkStyle::drawControl(ControlElement e, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
  if (!inMain(w)) return QProxyStyle::drawControl(e, opt, p, w);
  const QRect r = opt->rect;
  switch (e) {
    case CE_MenuBarEmptyArea: panelWithLine(p, r, kSurface, Qt::BottomEdge); return;
    case CE_MenuBarItem: {
      const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
      if (!item) break;
      const bool lit = (item->state & State_Selected) && (item->state & State_Enabled);
      p->fillRect(r, kSurface);
      if (lit) roundedBox(p, r, 6, kAccent, QColor());
      QPalette pal = item->palette;
      pal.setColor(QPalette::ButtonText, lit ? QColor(Qt::white) : kText);
      int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
      if (!proxy()->styleHint(SH_UnderlineShortcut, item, w)) flags |= Qt::TextHideMnemonic;
      proxy()->drawItemText(p, r, flags, pal, item->state & State_Enabled, item->text, QPalette::ButtonText);
      return;
    }
    case CE_ToolBar: panelWithLine(p, r, kSurface, Qt::BottomEdge); return;
    case CE_TabBarTabShape: {
      const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(opt);
      if (!tab) break;
      if (tab->state & State_Selected) {
        p->fillRect(r, kBase);
        p->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), kAccent);
      } else {
        p->fillRect(r, (tab->state & State_MouseOver) ? kElevated : kSurface);
      }
      return;
    }
    case CE_TabBarTabLabel: {
      const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(opt);
      if (!tab) break;
      QStyleOptionTab label = *tab;
      label.rect.adjust(0, 0, 0, -2);  // above the selected tab's bottom border
      const bool bright = tab->state & (State_Selected | State_MouseOver);
      label.palette.setColor(QPalette::WindowText, bright ? kText : kMuted);
      label.palette.setColor(QPalette::ButtonText, bright ? kText : kMuted);
      return QProxyStyle::drawControl(e, &label, p, w);
    }
    case CE_DockWidgetTitle: {
      const auto* title = qstyleoption_cast<const QStyleOptionDockWidget*>(opt);
      if (!title) break;
      panelWithLine(p, r, kSurface, Qt::BottomEdge);
      const QRect bar = subElementRect(SE_DockWidgetTitleBarText, opt, w);
      const QRect text(r.left() + 12, bar.top(), bar.right() - r.left() - 12, bar.height());
      const QString shown = opt->fontMetrics.elidedText(title->title, Qt::ElideRight, text.width());
      QPalette pal = opt->palette;
      pal.setColor(QPalette::WindowText, kMuted);
      proxy()->drawItemText(p, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, pal, true, shown,
                            QPalette::WindowText);
      return;
    }
    case CE_ShapedFrame:
      if (named(w, "zoomLabel")) {
        // The whole label, its padding included.
        roundedBox(p, w->rect(), 6, kElevated, QColor());
        return;
      }
      if (isItemView(w)) return;
      break;
    default: break;
  }
  QProxyStyle::drawControl(e, opt, p, w);
}

void DarkStyle::drawComplexControl(ComplexControl c, const QStyleOptionComplex* opt, QPainter* p,
                                   const QWidget* w) const {
  if (!inMain(w)) return QProxyStyle::drawComplexControl(c, opt, p, w);
  switch (c) {
    case CC_ScrollBar: {
      const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(opt);
      if (!bar) break;
      const QRect handle = subControlRect(c, bar, SC_ScrollBarSlider, w);
      if (bar->maximum > bar->minimum && handle.isValid()) {
        const bool lit = (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
        roundedBox(p, inset(handle, 2), 4, lit ? kAccent : kLine, QColor());
      }
      return;
    }
    case CC_SpinBox: {
      const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(opt);
      if (!spin || spin->frame)
        roundedBox(p, opt->rect, 6, kElevated, (opt->state & State_HasFocus) ? kAccent : kLine);
      return;
    }
    case CC_ComboBox: {
      const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(opt);
      if (!combo) break;
      // The drop-down part is an empty strip, as the sheet had it.
      roundedBox(p, opt->rect, 6, kElevated, (opt->state & State_HasFocus) ? kAccent : kLine);
      return;
    }
    case CC_ToolButton: {
      const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(opt);
      if (!button || (button->features & (QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu)))
        break;
      proxy()->drawPrimitive(PE_PanelButtonTool, button, p, w);
      proxy()->drawControl(CE_ToolButtonLabel, button, p, w);
      return;
    }
    default: break;
  }
  QProxyStyle::drawComplexControl(c, opt, p, w);
}

}  // namespace quorvel::desktop
