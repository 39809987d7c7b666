/*
 * Lists the annotations of one PdfView and rebuilds the list whenever that view emits
 * annotationsChanged. Each item shows the annotation's text, or its kind and number, with a colour
 * swatch and its page. Each item stores the annotation's id, so a click focuses that annotation in
 * the view.
 */
#include "desktop/panels/CommentsPanel.h"

#include <QHash>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// Annotation types not handled here give an empty word.
QString kindWord(annot::AnnotType type) {
  switch (type) {
    case annot::AnnotType::Highlight: return QStringLiteral("Выделение");
    case annot::AnnotType::Ink: return QStringLiteral("Рисунок");
    case annot::AnnotType::Note: return QStringLiteral("Заметка");
    default: return QString();
  }
}

// The annotation's own colour, fully opaque: a faint highlight would vanish at this size.
QIcon swatch(uint32_t rgb) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colour is packed as 0xRRGGBB; bits above it are ignored, and the swatch is fully opaque.
  p.setBrush(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  // A 14×14 square inset one pixel, with corners of 4 pixels regardless of size.
  p.drawRoundedRect(QRectF(1, 1, 14, 14), 4, 4, Qt::AbsoluteSize);
  p.end();
  return QIcon(pixmap);
}

}  // namespace

CommentsPanel::CommentsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("commentsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  list = new QListWidget(this);
  list->setObjectName(QStringLiteral("commentsList"));
  list->setIconSize(QSize(16, 16));
  list->setWordWrap(true);
  layout->addWidget(list, 0);
  connect(list, &QListWidget::itemClicked, this, &CommentsPanel::onItemClicked);
}

CommentsPanel::~CommentsPanel() = default;

void CommentsPanel::setView(PdfView* v) {
  // Drops the old view's connections to this panel, so the old view's changes no longer rebuild
  // the list.
  if (view) disconnect(view, nullptr, this, nullptr);
  view = v;
  if (view) connect(view, &PdfView::annotationsChanged, this, &CommentsPanel::rebuild);
  rebuild();
}

void CommentsPanel::rebuild() {
  list->clear();
  if (!view) return;
  int n = 0;
  // One swatch per colour, and items made whole before they join the list.
  QHash<uint32_t, QIcon> swatches;
  for (const annot::Annotation& a : view->annotations) {
    // n counts every annotation, so numbers are one-based positions in the view's list: a third
    // annotation without text reads "Заметка 3".
    ++n;
    const QString kind = kindWord(a.type);
    QString label = QString::fromStdString(a.text);
    if (label.isEmpty()) label = QStringLiteral("%1 %2").arg(kind, QString::number(n));
    auto found = swatches.constFind(a.color);
    // Swatches are cached only for this rebuild; annotations of one colour share one icon.
    if (found == swatches.constEnd()) found = swatches.insert(a.color, swatch(a.color));
    // Pages are zero-based and shown one higher.
    auto* item = new QListWidgetItem(*found, QStringLiteral("%1   ·   стр. %2").arg(label, QString::number(a.page + 1)));
    item->setData(Qt::UserRole, QString::fromStdString(a.id));
    item->setToolTip(kind);
    list->addItem(item);
  }
  if (list->count() == 0) {
    auto* none = new QListWidgetItem(L("Пока нет комментариев", "No comments yet"), list);
    // The placeholder has no flags and no stored id.
    none->setFlags(Qt::NoItemFlags);
  }
}

void CommentsPanel::onItemClicked(QListWidgetItem* item) {
  if (!view || !item) return;
  const QVariant id = item->data(Qt::UserRole);
  // An item without an id, such as the placeholder, does nothing.
  if (!id.isValid()) return;
  view->focusAnnotation(id.toString().toStdString());
}

}  // namespace quorvel::desktop
