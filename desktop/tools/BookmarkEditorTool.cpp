/*
 * Lets the user edit the current document's outline in a dialog, then has the backend write it
 * into a copy. The outline is read into a two-column tree the user edits, the tree is turned into
 * JSON, and after a save path is chosen the document's bytes and that JSON are posted to the
 * backend's bookmark route. The reply goes to the chosen path through finishPdfReply, given the
 * view's protection again, so the open document itself is not changed.
 */
#include "desktop/tools/BookmarkEditorTool.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/ContentTools.h"
#include "desktop/tools/DocumentCopy.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void BookmarkEditorTool::editBookmarksDialog() {
  PdfView* view = host.currentView();
  // Without a view or an open document only the status says why, and no dialog is built.
  if (!view || !view->doc) {
    host.showStatus(L("Сначала откройте PDF", "Open a PDF first"));
    return;
  }
  QDialog dialog(host.dialogParent());
  dialog.setWindowTitle(L("Закладки (оглавление)", "Bookmarks (outline)"));
  dialog.resize(520, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* tree = new QTreeWidget(&dialog);
  tree->setColumnCount(2);
  tree->setHeaderLabels({L("Название", "Title"), L("Стр.", "Page")});
  tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
  // The title column takes all spare width; the page column keeps its own size rather than
  // stretching as the last section.
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(tree);
  // A manual's tree is read beside the window, which keeps painting meanwhile.
  const std::optional<std::vector<OutlineItem>> outline = readOutlineAnswering(*view);
  // An empty optional ends the tool before the dialog is ever shown.
  if (!outline) return;
  loadBookmarks(*tree, *outline);

  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(L("+ Закладка", "+ Bookmark"), &dialog);
  auto* addChild = new QPushButton(L("+ Вложенная", "+ Child"), &dialog);
  auto* remove = new QPushButton(L("Удалить", "Delete"), &dialog);
  // Both add buttons take the page the view shows at the moment of the click; they differ only in
  // the last argument of addBookmarkRow.
  QObject::connect(add, &QPushButton::clicked, &dialog,
                   [tree, view] { addBookmarkRow(*tree, view->currentPage(), false); });
  QObject::connect(addChild, &QPushButton::clicked, &dialog,
                   [tree, view] { addBookmarkRow(*tree, view->currentPage(), true); });
  // Deleting an item also removes its children from the tree; with no current item this deletes
  // null and nothing happens.
  QObject::connect(remove, &QPushButton::clicked, &dialog, [tree] { delete tree->currentItem(); });
  buttons->addWidget(add);
  buttons->addWidget(addChild);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(box);
  // Cancel or closing the window leaves the document and any file as they were.
  if (dialog.exec() != QDialog::Accepted) return;
  // The JSON is taken now, so later dialogs cannot change what is sent.
  const QJsonArray bookmarks = bookmarksJson(*tree);

  const QString outPath =
      host.askSavePath(L("Сохранить с закладками", "Save with bookmarks"), QString(), QStringLiteral("PDF (*.pdf)"));
  // The view may have gone while the dialogs were open.
  view = host.currentView();
  // An empty path means the save dialog was cancelled.
  if (outPath.isEmpty() || !view || !view->doc) return;
  QByteArray pdf;
  if (!documentBytes(host, *view, "bm", pdf)) return;
  // The PDF travels base64-encoded in the JSON under pdf_b64, beside the bookmarks array.
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("pdf_b64"), QString::fromLatin1(pdf.toBase64())},
                                                    {QStringLiteral("bookmarks"), bookmarks}})
                              .toJson(QJsonDocument::Compact);
  QNetworkRequest request(backendUrl(QStringLiteral("/pdf/set-bookmarks")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  // The callback runs after this function has returned, so it holds the host by pointer, the path
  // by value, and the protection taken from the view now, since the view may be gone when the
  // reply arrives.
  host.postToBackend(
      request, body, L("Запись закладок…", "Writing bookmarks…"),
      [h = &host, outPath, protect = protectionOf(*view)](QNetworkReply* reply, const QByteArray& reply_body) {
        // A null check means any reply that starts as a PDF is accepted; the success text borrows
        // the outPath copy held by the enclosing lambda, which lives through this call.
        finishPdfReply(
            *h, reply, reply_body, outPath,
            L("Не удалось записать закладки (backend): %1", "Failed to write bookmarks (backend): %1"),
            L("Не удалось записать: %1", "Could not write: %1").arg(outPath), nullptr, protect,
            [&outPath](QNetworkReply*) { return L("Закладки сохранены: %1", "Bookmarks saved: %1").arg(outPath); });
      });
}

}  // namespace quorvel::desktop
