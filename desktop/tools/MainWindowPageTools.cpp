// Page insertion, cropping and the image objects of a page. The changes stay in the open
// document until the user saves; every change of content goes through the view's content
// path, every change of pages through its page operations.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "desktop/tools/LocalTools.h"
#include "desktop/window/MainWindow.h"
#include "desktop/tools/PageTools.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// Page size in points used for Blank A4 and image pages.
constexpr double kA4Width = 595.0;
constexpr double kA4Height = 842.0;

// The one filter shared by the three image pickers in this file.
const char* const kImageFilter = "Images (*.png *.jpg *.jpeg *.bmp)";

// The page the tools work on: the one shown, zero-based.
int referencePage(const PdfView& view) { return std::max(0, view.currentPage() - 1); }


}  // namespace

namespace pagetools {

// Loads the file through QImage and converts it with straightBgra; width and height are set only
// when pixels come back, so callers must check the vector before using them.
std::vector<uint8_t> imageFileToBgra(const QString& path, int& width, int& height) {
  const QImage image(path);
  std::vector<uint8_t> pixels = straightBgra(image);
  if (pixels.empty()) return {};
  width = image.width();
  height = image.height();
  return pixels;
}

// Rows follow list_images order, so a list row is the same index replaceImage and deleteImage pick
// from list_images. Size is right−left by top−bottom, position the lower-left corner: left 100,
// right 300, bottom 50, top 150 gives 200×100 pt @ (100, 50).
QStringList imageRows(PdfView& view, int page) {
  QStringList rows;
  if (!view.doc) return rows;
  for (const IDocument::ImageRef& r : view.doc->list_images(page))
    rows << L("Изображение #%1 — %2×%3 pt @ (%4, %5)", "Image #%1 — %2×%3 pt @ (%4, %5)")
                .arg(r.index)
                .arg(std::lround(r.right - r.left))
                .arg(std::lround(r.top - r.bottom))
                .arg(std::lround(r.left))
                .arg(std::lround(r.bottom));
  return rows;
}

bool insertImage(PdfView& view, int page, const QString& imagePath) {
  if (!view.doc || page < 0 || page >= view.pageCount()) return false;
  int iw = 0, ih = 0;
  const std::vector<uint8_t> pixels = imageFileToBgra(imagePath, iw, ih);
  if (pixels.empty()) return false;
  const PageInfo info = view.doc->page_info(page);
  // Half the page width, with the height kept to the image's aspect, centred: on a 600×800 page a
  // 400×200 image gets w 300, h 150, at x0 150, y0 325.
  const double w = info.width / 2;
  const double h = w * ih / iw;
  const double x0 = (info.width - w) / 2, y0 = (info.height - h) / 2;
  if (!view.doc->place_image(page, pixels.data(), iw, ih, x0, y0, x0 + w, y0 + h)) return false;
  // The view is told of the change only after place_image succeeds.
  view.pageContentEdited(page);
  return true;
}

Replaced replaceImage(PdfView& view, int page, int row, const QString& imagePath) {
  // Nothing means the page was left untouched; Failed means a new image was placed but the old one
  // could not be removed.
  if (!view.doc || row < 0) return Replaced::Nothing;
  int iw = 0, ih = 0;
  const std::vector<uint8_t> pixels = imageFileToBgra(imagePath, iw, ih);
  if (pixels.empty()) return Replaced::Nothing;
  // This snapshot gives the old rectangle and, if the delete fails, the indices that were already
  // on the page.
  const std::vector<IDocument::ImageRef> before = view.doc->list_images(page);
  if (row >= static_cast<int>(before.size())) return Replaced::Nothing;
  const IDocument::ImageRef old = before[static_cast<size_t>(row)];
  // The new picture takes the old one's rectangle, whatever the new image's aspect.
  if (!view.doc->place_image(page, pixels.data(), iw, ih, old.left, old.bottom, old.right, old.top))
    return Replaced::Nothing;
  // The new object comes after every object the page had, so the old one keeps its index.
  if (view.doc->delete_image(page, old.index)) {
    view.pageContentEdited(page);
    return Replaced::Done;
  }
  // When the old image stays, the object just placed is found as the highest index missing from
  // the snapshot and deleted, undoing the placement; the view is told of the edit either way.
  std::set<int> known;
  for (const IDocument::ImageRef& r : before) known.insert(r.index);
  int added = -1;
  for (const IDocument::ImageRef& r : view.doc->list_images(page))
    if (!known.count(r.index)) added = std::max(added, r.index);
  if (added >= 0) view.doc->delete_image(page, added);
  view.pageContentEdited(page);
  return Replaced::Failed;
}

bool deleteImage(PdfView& view, int page, int row) {
  if (!view.doc || row < 0) return false;
  const std::vector<IDocument::ImageRef> images = view.doc->list_images(page);
  if (row >= static_cast<int>(images.size())) return false;
  // The row is turned into the object's own index before deleting.
  if (!view.doc->delete_image(page, images[static_cast<size_t>(row)].index)) return false;
  view.pageContentEdited(page);
  return true;
}

}  // namespace pagetools

void MainWindow::insertPageDialog() {
  PdfView* view = documentViewOrAsk(*this, true);
  if (!view) return;
  QDialog dialog(this);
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
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;

  QString imagePath;
  // The combo's item order must stay in step with pagetools::BlankA4 and FromImage, since the
  // index is compared with them directly.
  if (kind->currentIndex() == pagetools::FromImage) {
    imagePath = QFileDialog::getOpenFileName(this, L("Изображение", "Image"), QString(),
                                             QString::fromLatin1(kImageFilter));
    // Cancelling the image picker inserts nothing.
    if (imagePath.isEmpty()) return;
  }
  insertPageWith(kind->currentIndex(), where->currentIndex(), imagePath);
}

bool MainWindow::insertPageWith(int kind, int where, const QString& imagePath) {
  PdfView* view = documentViewOrAsk(*this, true);
  if (!view) return false;
  // currentPage is one-based; the clamp keeps an unset page at index 0.
  const int ref = referencePage(*view);
  const PageInfo info = view->doc->page_info(ref);
  // Before current takes the shown page's index and pushes it down; At the end uses pageCount, one
  // past the last index.
  const int index = where == pagetools::AtEnd ? view->pageCount() : ref;
  // Blank (like current) keeps the reference page's size.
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
    // A4 wide and as tall as the image's aspect: a 1000×500 image gives 595×297.5 pt.
    height = ih * kA4Width / iw;
  }
  // The page is inserted blank first; the image then covers it from the origin to its full size.
  bool ok = view->insertBlankPage(index, width, height);
  if (ok && !pixels.empty()) {
    if (view->doc->place_image(index, pixels.data(), iw, ih, 0, 0, width, height)) {
      view->pageContentEdited(index);
    } else {
      // A blank page where the user asked for a picture is no insertion.
      view->deletePage(index);
      ok = false;
    }
  }
  if (!ok) {
    statusBar()->showMessage(L("Не удалось вставить страницу", "Could not insert the page"), 0);
    return false;
  }
  statusBar()->showMessage(
      L("Страница вставлена (№%1) — сохраните файл (Ctrl+S)", "Page inserted (#%1) — save the file (Ctrl+S)")
          .arg(index + 1),
      0);
  return true;
}

void MainWindow::cropPagesDialog() {
  PdfView* view = documentViewOrAsk(*this, true);
  if (!view) return;
  const PageInfo info = view->doc->page_info(referencePage(*view));
  QDialog dialog(this);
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
  // Each margin may take at most half its dimension, so opposite margins at most meet; meeting
  // margins still fail the check in cropPageMargins.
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
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;
  cropPageMargins(left->value(), right->value(), top->value(), bottom->value(), all->isChecked());
}

bool MainWindow::cropPageMargins(double left, double right, double top, double bottom, bool allPages) {
  PdfView* view = documentViewOrAsk(*this, true);
  if (!view) return false;
  const int ref = referencePage(*view);
  const PageInfo info = view->doc->page_info(ref);
  // Margins become a crop box in page points with y running up from the bottom edge: left 20,
  // right 30, bottom 10, top 40 on a 600×800 page give (20, 10)–(570, 760).
  const double x0 = left, y0 = bottom, x1 = info.width - right, y1 = info.height - top;
  // The negated comparisons also reject a NaN margin.
  if (!(x0 < x1) || !(y0 < y1)) {
    statusBar()->showMessage(L("Отступы больше страницы", "Margins exceed the page"), 0);
    return false;
  }
  // The view's crop moves the annotations of each page along with its content.
  if (!view->cropPage(allPages ? -1 : ref, x0, y0, x1, y1)) {
    statusBar()->showMessage(L("Обрезка не удалась", "Crop failed"), 0);
    return false;
  }
  statusBar()->showMessage(L("Обрезка применена — сохраните файл (Ctrl+S)", "Crop applied — save the file (Ctrl+S)"), 0);
  return true;
}

void MainWindow::pageImagesDialog() {
  PdfView* view = documentViewOrAsk(*this, true);
  if (!view) return;
  // The dialog works on the page shown when it opened, for its whole life.
  const int page = referencePage(*view);
  QDialog dialog(this);
  dialog.setWindowTitle(L("Изображения страницы %1", "Images on page %1").arg(page + 1));
  dialog.resize(420, 320);
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  layout->addWidget(list);
  auto* row = new QHBoxLayout;
  auto* insert = new QPushButton(L("Вставить…", "Insert…"), &dialog);
  auto* replace = new QPushButton(L("Заменить…", "Replace…"), &dialog);
  auto* remove = new QPushButton(L("Удалить", "Delete"), &dialog);
  for (QPushButton* b : {insert, replace, remove}) {
    // Without this, Enter in the dialog would press one of these buttons.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch();
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);

  // Rebuilt after each change, since rows follow list_images and shift when images come or go.
  auto fill = [list, view, page] {
    list->clear();
    const QStringList rows = pagetools::imageRows(*view, page);
    if (rows.isEmpty())
      list->addItem(L("(изображений нет)", "(no images)"));
    else
      list->addItems(rows);
  };
  fill();

  connect(insert, &QPushButton::clicked, &dialog, [&dialog, view, page, fill] {
    const QString path = QFileDialog::getOpenFileName(&dialog, L("Изображение", "Image"), QString(),
                                                      QString::fromLatin1(kImageFilter));
    if (!path.isEmpty() && pagetools::insertImage(*view, page, path)) fill();
  });
  connect(replace, &QPushButton::clicked, &dialog, [&dialog, list, view, page, fill] {
    const int current = list->currentRow();
    // On a page without images the placeholder row is 0, so this check stops Replace before the
    // file picker opens.
    if (current < 0 || current >= static_cast<int>(view->doc->list_images(page).size())) return;
    const QString path = QFileDialog::getOpenFileName(&dialog, L("Новое изображение", "New image"), QString(),
                                                      QString::fromLatin1(kImageFilter));
    if (path.isEmpty()) return;
    const pagetools::Replaced r = pagetools::replaceImage(*view, page, current, path);
    // Failed may still have changed the page, so the list is refreshed for it too.
    if (r != pagetools::Replaced::Nothing) fill();
    if (r == pagetools::Replaced::Failed)
      QMessageBox::warning(&dialog, L("Изображения страницы %1", "Images on page %1").arg(page + 1),
                           L("Не удалось заменить изображение", "Could not replace the image"));
  });
  connect(remove, &QPushButton::clicked, &dialog, [list, view, page, fill] {
    // deleteImage itself rejects row -1 and the placeholder row.
    if (pagetools::deleteImage(*view, page, list->currentRow())) fill();
  });

  dialog.exec();
  // Shown after every close, whether or not anything was edited.
  statusBar()->showMessage(
      L("Изменения изображений применены — сохраните файл (Ctrl+S)", "Image edits applied — save the file (Ctrl+S)"), 0);
}

}  // namespace quorvel::desktop
