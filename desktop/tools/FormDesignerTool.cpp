/*
 * Builds a modal table of new text fields and check boxes placed on the current page, then sends a
 * copy of the open document to the backend with the rows as JSON and writes the PDF it returns to
 * a path the user picks. The rows are made and read by newFormRow, appendFormRow and
 * formFieldsJson. documentBytes gives the bytes to send. The reply goes through finishPdfReply,
 * and a written file opens through the host as a tool result. The save path is asked for only
 * after the table is accepted, so a cancelled design asks for nothing and sends nothing.
 */
#include "desktop/tools/FormDesignerTool.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "desktop/common/BackendLink.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/ContentTools.h"
#include "desktop/tools/DocumentCopy.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void FormDesignerTool::formDesignerDialog() {
  PdfView* view = host.currentView();
  if (!view || !view->doc || view->doc->page_count() <= 0) {
    host.showStatus(L("Сначала откройте PDF", "Open a PDF first"));
    return;
  }
  // currentPage counts from 1, so it is shifted and clamped to a valid index: a current page of 0
  // gives index 0, and page 12 of a 10-page document gives 9. The reference page's size is the one
  // given to new rows and shown in the note.
  const int refPage = std::clamp(view->currentPage() - 1, 0, view->doc->page_count() - 1);
  const PageInfo size = view->doc->page_info(refPage);

  QDialog dialog(host.dialogParent());
  dialog.setWindowTitle(L("Конструктор форм", "Form designer"));
  dialog.resize(620, 380);
  auto* layout = new QVBoxLayout(&dialog);
  auto* table = new QTableWidget(0, 5, &dialog);
  table->setHorizontalHeaderLabels(
      {L("Имя", "Name"), L("Тип", "Type"), L("Стр.", "Page"), QStringLiteral("x0,y0"), QStringLiteral("x1,y1")});
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(table);

  auto* buttons = new QHBoxLayout;
  auto* addText = new QPushButton(L("+ Текстовое поле", "+ Text field"), &dialog);
  auto* addCheck = new QPushButton(L("+ Чекбокс", "+ Checkbox"), &dialog);
  auto* remove = new QPushButton(L("Удалить", "Delete"), &dialog);
  // Raised for every row added and never lowered, so names are not reused after a delete.
  auto counter = std::make_shared<int>(0);
  // The lambda is copied into two connections, but each copy holds the same shared counter, so
  // both buttons draw from one sequence: text, checkbox, text numbers them 1, 2, 3.
  const auto addRow = [table, counter, refPage, height = size.height](bool checkbox) {
    appendFormRow(*table, newFormRow(checkbox, ++*counter, table->rowCount(), refPage, height));
  };
  QObject::connect(addText, &QPushButton::clicked, &dialog, [addRow] { addRow(false); });
  QObject::connect(addCheck, &QPushButton::clicked, &dialog, [addRow] { addRow(true); });
  // With no row selected currentRow is -1, and nothing is removed.
  QObject::connect(remove, &QPushButton::clicked, &dialog, [table] {
    if (table->currentRow() >= 0) table->removeRow(table->currentRow());
  });
  buttons->addWidget(addText);
  buttons->addWidget(addCheck);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  auto* note = new QLabel(L("Координаты в PDF-пунктах (начало — левый низ). Страница: %1 × %2 pt.",
                            "Coordinates in PDF points (origin bottom-left). Page: %1 × %2 pt.")
                              .arg(std::llround(size.width))
                              .arg(std::llround(size.height)),
                          &dialog);
  note->setObjectName(QStringLiteral("muted"));
  layout->addWidget(note);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(box);
  // The table and its rows belong to the dialog and are still there after exec returns, so they
  // can be read here.
  if (dialog.exec() != QDialog::Accepted || table->rowCount() == 0) return;
  const QJsonArray fields = formFieldsJson(*table);
  // formFieldsJson may take no row, and then the tool ends before asking for a path.
  if (fields.isEmpty()) return;

  const QString outPath =
      host.askSavePath(L("Сохранить PDF с полями", "Save PDF with fields"), QString(), QStringLiteral("PDF (*.pdf)"));
  // The save dialog runs its own event loop, so the view is looked up again: a tab closed
  // meanwhile ends the tool here.
  view = host.currentView();
  if (outPath.isEmpty() || !view || !view->doc) return;
  QByteArray pdf;
  if (!documentBytes(host, *view, "form", pdf)) return;
  // The PDF travels as a Base64 string, which is plain ASCII and so can be taken as Latin-1, next
  // to the array of fields.
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("pdf_b64"), QString::fromLatin1(pdf.toBase64())},
                                                    {QStringLiteral("fields"), fields}})
                              .toJson(QJsonDocument::Compact);
  QNetworkRequest request(backendUrl(QStringLiteral("/pdf/add-form-fields")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  host.postToBackend(
      request, body, L("Создание полей…", "Creating fields…"),
      [h = &host, outPath, protect = protectionOf(*view)](QNetworkReply* reply, const QByteArray& reply_body) {
        QString outcome;
        if (finishPdfReply(*h, reply, reply_body, outPath,
                           L("Не удалось создать поля (backend): %1", "Failed to create fields (backend): %1"),
                           L("Не удалось записать: %1", "Could not write: %1").arg(outPath), nullptr, protect,
                           [&outPath, &outcome](QNetworkReply*) {
                             // Built only when finishPdfReply calls this lambda; it is kept in
                             // outcome so that the tool result opened next can show the same text.
                             outcome = L("Форма сохранена: %1 — откройте и заполните", "Form saved: %1").arg(outPath);
                             return outcome;
                           }))
          h->openToolResult(outPath, outcome);
      });
}

}  // namespace quorvel::desktop
