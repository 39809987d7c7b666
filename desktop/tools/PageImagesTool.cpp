/*
 * Shows the image objects of the shown page in a modal dialog, with buttons to insert, replace and
 * delete. Each button calls a pagetools helper and, after a change, refills the list from the
 * document. The rows follow list_images in order, so a row number selects the image that is
 * replaced or deleted. On closing, the status asks the user to save, whether or not anything
 * changed.
 */
#include "desktop/tools/PageImagesTool.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "desktop/common/FailureReason.h"
#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/PageTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void PageImagesTool::pageImagesDialog() {
  PdfView* view = documentViewOrAsk(host, true);
  if (!view) return;
  // The shown page, zero-based.
  const int page = std::max(0, view->currentPage() - 1);
  QDialog dialog(host.dialogParent());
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
    // Not auto-default, so Enter in the dialog does not trigger an edit.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch();
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);

  // Rebuilt from the document each time. With no images, a placeholder row is shown, which the
  // replace and delete paths reject by comparing the row with the image count.
  auto fill = [list, view, page] {
    list->clear();
    const QStringList rows = pagetools::imageRows(*view, page);
    if (rows.isEmpty())
      list->addItem(L("(изображений нет)", "(no images)"));
    else
      list->addItems(rows);
  };
  fill();

  // The dialog is modal: the host and the view outlive every click on it.
  ToolHost& h = host;
  QObject::connect(insert, &QPushButton::clicked, &dialog, [&dialog, &h, view, page, fill] {
    const QString path = QFileDialog::getOpenFileName(&dialog, L("Изображение", "Image"), QString(),
                                                      QString::fromLatin1(pagetools::kImageFilter));
    if (!path.isEmpty() && pagetools::insertImage(h, *view, page, path)) fill();
  });
  QObject::connect(replace, &QPushButton::clicked, &dialog, [&dialog, &h, list, view, page, fill] {
    const int current = list->currentRow();
    // No selection or the placeholder row ends here, before any file dialog opens.
    if (current < 0 || current >= static_cast<int>(view->doc->list_images(page).size())) return;
    const QString path = QFileDialog::getOpenFileName(&dialog, L("Новое изображение", "New image"), QString(),
                                                      QString::fromLatin1(pagetools::kImageFilter));
    if (path.isEmpty()) return;
    const pagetools::Replaced r = pagetools::replaceImage(h, *view, page, current, path);
    // A failed replace can still have touched the page, so the list is refilled for it too.
    if (r != pagetools::Replaced::Nothing) fill();
    if (r == pagetools::Replaced::Failed)
      QMessageBox::warning(&dialog, L("Изображения страницы %1", "Images on page %1").arg(page + 1),
                           withFailureReason(L("Не удалось заменить изображение", "Could not replace the image"),
                                             view->doc.get()));
  });
  QObject::connect(remove, &QPushButton::clicked, &dialog, [&h, list, view, page, fill] {
    if (pagetools::deleteImage(h, *view, page, list->currentRow())) fill();
  });

  // Blocks until Close; every edit happens inside this call.
  dialog.exec();
  host.showStatus(L("Изменения изображений применены — сохраните файл (Ctrl+S)",
                    "Image edits applied — save the file (Ctrl+S)"),
                  0);
}

}  // namespace quorvel::desktop
