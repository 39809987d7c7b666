#include "desktop/tools/StampTool.h"

#include <QFont>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// A square of `side` pixels, transparent but for the text drawn across its diagonal. The square
// overhangs the page's shorter side (side / 1.2 points, one pixel a point), so a text longer
// than that side's diagonal is drawn smaller until it lies whole within the page; shorter
// texts keep the size of a twelfth of the square.
QImage watermarkImage(const QString& text, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QFont font = painter.font();
  font.setPointSizeF(side / 12.0);
  font.setWeight(QFont::Bold);
  const QFontMetricsF measured(font, &image);
  // Turned by 45 degrees, a line of length l and height h reaches (l + h) / sqrt(2) across on
  // each axis, which the page's shorter side bounds; the line itself stays within the square's
  // side. A tenth is left free at the ends of both.
  const double length = measured.horizontalAdvance(text);
  const double over = std::max((length + measured.height()) / (side / 1.2 * std::sqrt(2.0) * 0.9), length / (side * 0.9));
  if (over > 1) font.setPointSizeF(side / 12.0 / over);
  painter.setFont(font);
  painter.setPen(QColor(170, 170, 170, 110));
  painter.translate(side * 0.5, side * 0.5);
  painter.rotate(-45.0);
  // Centred on the square's middle as before, in a box no text of this size outgrows.
  painter.drawText(QRectF(-side, -side / 8.0, 2.0 * side, side / 4.0), Qt::AlignCenter | Qt::TextDontClip, text);
  painter.end();
  return image;
}

// Writes one text on every page in one pass over the document, each page's content kept as it
// was; `stamp` gives a page's text and position from its number and size. Gives how many pages
// were stamped.
int stampEveryPage(IDocument& doc, JobControl& job, const std::function<IDocument::TextStamp(int, const PageInfo&)>& stamp) {
  const int n = doc.page_count();
  std::vector<IDocument::TextStamp> stamps;
  stamps.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n && !job.cancelled(); ++i) stamps.push_back(stamp(i, doc.page_info(i)));
  if (job.cancelled() || stamps.empty()) return 0;
  const int count = doc.stamp_texts(stamps, [&job](int percent) {
    job.progress(percent, 100);
    return !job.cancelled();
  });
  if (count > 0) {
    for (const IDocument::TextStamp& s : stamps) job.pageEdited(s.page);
  }
  return count;
}

// The number padded with zeros to at least `digits` digits, wider numbers kept whole.
QString batesNumber(qint64 n, int digits) {
  const QString d = QString::number(n < 0 ? -n : n).rightJustified(std::max(0, digits), QLatin1Char('0'));
  return n < 0 ? QLatin1Char('-') + d : d;
}

}  // namespace

void StampTool::watermarkTo(const QString& text, const QString& outPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || text.isEmpty() || outPath.isEmpty()) return;
  const QString failed = L("Не удалось добавить водяной знак", "Could not add the watermark");
  runDocumentTool(
      host_, *view, L("Водяной знак…", "Watermark…"), outPath,
      [text](IDocument& doc, JobControl& job) {
        // The square depends only on its side, so pages whose shorter sides agree share one.
        std::vector<IDocument::Picture> pictures;
        std::map<int, int> pictureOfSide;
        std::vector<IDocument::PicturePlacement> placements;
        const int n = doc.page_count();
        for (int i = 0; i < n && !job.cancelled(); ++i) {
          const PageInfo info = doc.page_info(i);
          const double shorter = std::min(info.width, info.height) * 1.2;
          if (!(shorter >= 1.0) || shorter > 1e6) continue;
          const int side = static_cast<int>(shorter);
          auto it = pictureOfSide.find(side);
          if (it == pictureOfSide.end()) {
            std::vector<uint8_t> pixels = straightBgra(watermarkImage(text, side));
            if (pixels.empty()) continue;
            pictures.push_back({side, side, std::move(pixels)});
            it = pictureOfSide.emplace(side, static_cast<int>(pictures.size()) - 1).first;
          }
          const double x0 = (info.width - side) * 0.5, y0 = (info.height - side) * 0.5;
          placements.push_back({i, it->second, x0, y0, x0 + side, y0 + side});
        }
        if (job.cancelled()) return 0;
        const int drawn = doc.place_shared_pictures(pictures, placements, [&job](int percent) {
          job.progress(percent, 100);
          return !job.cancelled();
        });
        if (drawn > 0) {
          for (const IDocument::PicturePlacement& p : placements) job.pageEdited(p.page);
        }
        return drawn;
      },
      {failed, failed, {}},
      [outPath](int count) { return L("Водяной знак на %1 стр. → %2", "Watermark on %1 page(s) → %2").arg(count).arg(outPath); });
}

void StampTool::watermarkDialog() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  bool ok = false;
  const QString text = QInputDialog::getText(host_.dialogParent(), L("Водяной знак", "Watermark"), L("Текст:", "Text:"),
                                             QLineEdit::Normal, QStringLiteral("КОПИЯ"), &ok);
  if (!ok || text.isEmpty()) return;
  const QString out = host_.askSavePath(L("Сохранить PDF с водяным знаком", "Save watermarked PDF"),
                                        QStringLiteral("watermarked.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  watermarkTo(text, out);
}

void StampTool::pageNumbersTo(const QString& outPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  const QString failed = L("Не удалось проставить номера страниц", "Could not add page numbers");
  runDocumentTool(
      host_, *view, L("Номера страниц…", "Page numbers…"), outPath,
      [](IDocument& doc, JobControl& job) {
        const int total = doc.page_count();
        return stampEveryPage(doc, job, [total](int i, const PageInfo& info) {
          const QString text = QStringLiteral("%1 / %2").arg(i + 1).arg(total);
          return IDocument::TextStamp{i, utf8(text), 10.0, 0, 0, 0, 255, info.width * 0.5 - 16, 18.0, 0.0};
        });
      },
      {failed, failed, {}},
      [outPath](int count) {
        return L("Номера страниц на %1 стр. → %2", "Page numbers on %1 page(s) → %2").arg(count).arg(outPath);
      });
}

void StampTool::batesStampTo(const QString& prefix, int start, int digits, const QString& outPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  const QString failed = L("Не удалось проставить нумерацию Бейтса", "Could not apply Bates numbering");
  runDocumentTool(
      host_, *view, L("Нумерация Бейтса…", "Bates numbering…"), outPath,
      [prefix, start, digits](IDocument& doc, JobControl& job) {
        return stampEveryPage(doc, job, [&](int i, const PageInfo& info) {
          // A start near the top of int must not wrap: the numbers run on in 64 bits.
          const QString text = prefix + batesNumber(qint64{start} + i, digits);
          const double x = std::max(12.0, info.width - 24 - text.size() * 9 * 0.55);
          return IDocument::TextStamp{i, utf8(text), 9.0, 0, 0, 0, 255, x, 18.0, 0.0};
        });
      },
      {failed, failed, {}},
      [outPath](int count) {
        return L("Нумерация Бейтса на %1 стр. → %2", "Bates numbering on %1 page(s) → %2").arg(count).arg(outPath);
      });
}

void StampTool::batesDialog() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  bool ok = false;
  const QString title = L("Нумерация Бейтса", "Bates numbering");
  const QString prefix = QInputDialog::getText(host_.dialogParent(), title, L("Префикс:", "Prefix:"), QLineEdit::Normal,
                                               QStringLiteral("TAVI"), &ok);
  if (!ok) return;
  const int start = QInputDialog::getInt(host_.dialogParent(), title, L("Начальный номер:", "Start number:"), 1, 0, 1000000000, 1, &ok);
  if (!ok) return;
  const QString out = host_.askSavePath(L("Сохранить PDF с нумерацией Бейтса", "Save PDF with Bates numbering"),
                                        QStringLiteral("bates.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  batesStampTo(prefix, start, 6, out);
}

}  // namespace quorvel::desktop
