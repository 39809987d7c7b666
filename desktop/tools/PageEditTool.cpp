/*
 * Inserts a page and crops pages of the open document, each through a dialog that gathers values
 * for a worker. insertPageWith sizes the new page from the shown page, as A4 (595 × 842 pt), or as
 * an image scaled to A4 width. It inserts the page through the view and, for an image, places the
 * pixels over the whole page, deleting the page again if that fails. cropPageMargins turns four
 * margins into a crop box measured on the shown page and applies it to that page or to every page
 * through the view. Both workers report on the status with a timeout of 0 and remind the user to
 * save.
 */
#include "desktop/tools/PageEditTool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <vector>

#include "desktop/common/FailureReason.h"
#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/PageTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// A4 in points: 210 × 297 mm at 72 points per inch, rounded.
constexpr double kA4Width = 595.0;
constexpr double kA4Height = 842.0;

// The page the tools work on: the one shown, zero-based.
int referencePage(const PdfView& view) { return std::max(0, view.currentPage() - 1); }

}  // namespace

void PageEditTool::insertPageDialog() {
  PdfView* view = documentViewOrAsk(host, true);
  if (!view) return;
  QDialog dialog(host.dialogParent());
  dialog.setWindowTitle(L("Вставить страницу", "Insert page"));
  auto* form = new QFormLayout(&dialog);
  auto* kind = new QComboBox(&dialog);
  kind->addItems({L("Пустая (как текущая)", "Blank (like current)"), L("Пустая A4", "Blank A4"),
                  L("Из изображения…", "From an image…")});
  auto* where = new QComboBox(&dialog);
  where->addItems({L("Перед текущей", "Before current"), L("В конец", "At the end")});
  form->addRow(L("Тип", "Type"), kind);
  form->addRow(L("Куда", "Where"), where);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;

  QString imagePath;
  // The image is asked for after the dialog closes; cancelling the file choice inserts nothing.
  if (kind->currentIndex() == pagetools::FromImage) {
    imagePath = host.askOpenPath(L("Изображение", "Image"), QString::fromLatin1(pagetools::kImageFilter));
    if (imagePath.isEmpty()) return;
  }
  insertPageWith(kind->currentIndex(), where->currentIndex(), imagePath);
}

bool PageEditTool::insertPageWith(int kind, int where, const QString& imagePath) {
  PdfView* view = documentViewOrAsk(host, true);
  if (!view) return false;
  const int ref = referencePage(*view);
  const PageInfo info = view->doc->page_info(ref);
  // "Before current" takes the shown page's index, which pushes that page down; "At the end" takes
  // the page count.
  const int index = where == pagetools::AtEnd ? view->pageCount() : ref;
  double width = info.width, height = info.height;
  std::vector<uint8_t> pixels;
  int iw = 0, ih = 0;
  if (kind == pagetools::BlankA4) {
    width = kA4Width;
    height = kA4Height;
  } else if (kind == pagetools::FromImage) {
    pixels = pagetools::imageFileToBgra(imagePath, iw, ih);
    if (pixels.empty()) return false;
    width = kA4Width;
    // The height keeps the image's aspect: a 1000 × 500 image gives a 595 × 297.5 pt page.
    height = ih * kA4Width / iw;
  }
  bool ok = view->insertBlankPage(index, width, height);
  if (ok && !pixels.empty()) {
    // The image covers the new page from its origin to its full size.
    if (view->doc->place_image(index, pixels.data(), iw, ih, 0, 0, width, height)) {
      host.contentEdited(*view, index);
    } else {
      // A blank page where the user asked for a picture is no insertion.
      view->deletePage(index);
      ok = false;
    }
  }
  if (!ok) {
    host.showStatus(withFailureReason(L("Не удалось вставить страницу", "Could not insert the page"), view->doc.get()),
                    0);
    return false;
  }
  // index is zero-based; the user sees it one-based.
  host.showStatus(
      L("Страница вставлена (№%1) — сохраните файл (Ctrl+S)", "Page inserted (#%1) — save the file (Ctrl+S)")
          .arg(index + 1),
      0);
  return true;
}

void PageEditTool::cropPagesDialog() {
  PdfView* view = documentViewOrAsk(host, true);
  if (!view) return;
  const PageInfo info = view->doc->page_info(referencePage(*view));
  QDialog dialog(host.dialogParent());
  dialog.setWindowTitle(L("Обрезать страницы", "Crop pages"));
  auto* form = new QFormLayout(&dialog);
  auto margin = [&](const QString& label, double limit) {
    auto* box = new QDoubleSpinBox(&dialog);
    // The range first: the one decimal then rounds a finer limit.
    box->setRange(0.0, limit);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" pt"));
    box->setValue(0.0);
    form->addRow(label, box);
    return box;
  };
  // Each margin is capped at half of its dimension, so opposite margins can at most meet. On a 595
  // pt page, left 297.5 and right 297.5 give x0 = x1, which the worker rejects.
  QDoubleSpinBox* left = margin(L("Слева", "Left"), info.width / 2);
  QDoubleSpinBox* right = margin(L("Справа", "Right"), info.width / 2);
  QDoubleSpinBox* top = margin(L("Сверху", "Top"), info.height / 2);
  QDoubleSpinBox* bottom = margin(L("Снизу", "Bottom"), info.height / 2);
  auto* all = new QCheckBox(L("Все страницы", "All pages"), &dialog);
  all->setChecked(true);
  form->addRow(all);
  auto* note = new QLabel(L("Страница: %1 × %2 pt", "Page: %1 × %2 pt")
                              .arg(std::lround(info.width))
                              .arg(std::lround(info.height)),
                          &dialog);
  note->setObjectName(QStringLiteral("muted"));
  note->setTextFormat(Qt::PlainText);
  form->addRow(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;
  cropPageMargins(left->value(), right->value(), top->value(), bottom->value(), all->isChecked());
}

bool PageEditTool::cropPageMargins(double left, double right, double top, double bottom, bool allPages) {
  PdfView* view = documentViewOrAsk(host, true);
  if (!view) return false;
  const int ref = referencePage(*view);
  const PageInfo info = view->doc->page_info(ref);
  // PDF coordinates start at the bottom left, so the bottom margin sets y0 and the top one trims
  // from the height. On 595 × 842 with 10 pt margins the box is (10, 10, 585, 832).
  const double x0 = left, y0 = bottom, x1 = info.width - right, y1 = info.height - top;
  // Written negated so that equal edges and NaN are both rejected.
  if (!(x0 < x1) || !(y0 < y1)) {
    host.showStatus(L("Отступы больше страницы", "Margins exceed the page"), 0);
    return false;
  }
  // The view's crop moves the annotations of each page along with its content.
  if (!view->cropPage(allPages ? -1 : ref, x0, y0, x1, y1)) {
    host.showStatus(withFailureReason(L("Обрезка не удалась", "Crop failed"), view->doc.get()), 0);
    return false;
  }
  host.showStatus(L("Обрезка применена — сохраните файл (Ctrl+S)", "Crop applied — save the file (Ctrl+S)"), 0);
  return true;
}

}  // namespace quorvel::desktop
