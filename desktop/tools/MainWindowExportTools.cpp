// The document's text as plain text, HTML, Word-compatible HTML (made here) or a Word
// document (made by the backend from the page texts; no PDF leaves the program). The page
// texts are read as a job of the window, off its thread.
#include <QFileDialog>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStatusBar>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/exportdoc.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/UnreadablePages.h"
#include "desktop/window/MainWindow.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"
#include "desktop/tools/ContentTools.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/common/JobRunner.h"

namespace quorvel::desktop {

// Chooses the output by the path alone: exportFormFor maps the picked name to one of four forms,
// so a name typed without a matching extension decides the form, whatever filter was selected.
void MainWindow::exportContentDialog() {
  if (!currentView()) return;
  const QString path = QFileDialog::getSaveFileName(
      this, L("Экспорт документа", "Export document"), QStringLiteral("export.txt"),
      QStringLiteral("Текст (*.txt);;HTML (*.html *.htm);;Word OOXML (*.docx);;Word совместимый (*.doc)"));
  // An empty path means the save dialog was cancelled.
  if (path.isEmpty()) return;
  switch (exportFormFor(path)) {
    case ExportForm::Docx: exportDocxTo(path); break;
    case ExportForm::WordHtml: exportHtmlTo(path, true); break;
    case ExportForm::Html: exportHtmlTo(path, false); break;
    case ExportForm::Text: exportTextTo(path); break;
  }
}

namespace {

// Makes the export from the view's document as a job of the window and writes it to `path`;
// gives whether it was written, and nothing when the user cancelled.
std::optional<bool> exportAsJob(MainWindow& window, PdfView& view, const QString& path,
                                std::function<std::string(const IDocument&)> make) {
  // Shared with the job's closure so the window thread can read what the worker set once run
  // returns; it stays false when the job stops before its commit or the write fails.
  auto written = std::make_shared<bool>(false);
  const IDocument* doc = view.doc.get();
  JobRunner::Job job;
  job.title = L("Экспорт документа…", "Exporting the document…");
  job.views = {&view};
  job.work = [doc, path, written, make = std::move(make)](JobControl& c) {
    std::atomic<long long> read{0};
    // JobReading wraps the document with the job's control, its page count and a counter of pages
    // read, and is handed to make as an IDocument, so the exporter reads every page through it.
    const std::string content = make(JobReading(*doc, c, doc->page_count(), read));
    // The file is written only when commit succeeds; otherwise written stays false and nothing
    // reaches the disk.
    if (c.commit()) *written = writeOutputFile(path, QByteArray::fromStdString(content));
  };
  // A false from run is taken as the user's cancel: nullopt tells the callers to add no message of
  // their own.
  if (!window.jobs().run(std::move(job))) {
    window.statusBar()->showMessage(cancelledText(0));
    return std::nullopt;
  }
  // The failed write is reported here, so callers announce only success.
  if (!*written) window.statusBar()->showMessage(L("Не удалось записать: %1", "Could not write: %1").arg(path));
  return *written;
}

}  // namespace

void MainWindow::exportTextTo(const QString& path) {
  PdfView* view = currentView();
  if (!view || !view->doc || path.isEmpty()) return;
  // Pages whose text cannot be read stop the export before any job starts; their note is appended
  // to the message.
  if (const QString bad = unreadablePagesNote(view->doc.get()); !bad.isEmpty())
    return statusBar()->showMessage(L("Не удалось экспортировать", "Could not export") + bad);
  // value_or(false) leaves both a cancel and a failed write with the message exportAsJob already
  // showed.
  if (exportAsJob(*this, *view, path, [](const IDocument& doc) { return exportdoc::to_text(doc); }).value_or(false))
    statusBar()->showMessage(L("Экспортировано в текст: %1", "Exported to text: %1").arg(path));
}

void MainWindow::exportHtmlTo(const QString& path, bool wordCompatible) {
  PdfView* view = currentView();
  if (!view || !view->doc || path.isEmpty()) return;
  if (const QString bad = unreadablePagesNote(view->doc.get()); !bad.isEmpty())
    return statusBar()->showMessage(L("Не удалось экспортировать", "Could not export") + bad);
  // The same HTML maker serves .doc; only the flag differs.
  if (exportAsJob(*this, *view, path, [wordCompatible](const IDocument& doc) {
        return exportdoc::to_html(doc, wordCompatible);
      }).value_or(false))
    statusBar()->showMessage(L("Экспортировано в %1: %2", "Exported to %1: %2")
                                 .arg(wordCompatible ? QStringLiteral("Word (.doc)") : QStringLiteral("HTML"), path));
}

void MainWindow::exportDocxTo(const QString& outPath) {
  PdfView* view = currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  // The page texts are read as a job; the request goes out from the window's thread.
  auto body = std::make_shared<QByteArray>();
  const IDocument* doc = view->doc.get();
  JobRunner::Job job;
  job.title = L("Экспорт в Word (.docx)…", "Exporting to Word (.docx)…");
  job.views = {view};
  job.work = [doc, body](JobControl& c) {
    std::atomic<long long> read{0};
    const QJsonArray pages = docxPages(JobReading(*doc, c, doc->page_count(), read));
    // After a cancel the body is not built, and run's false below stops the request from being
    // sent.
    if (!c.cancelled()) *body = docxRequestBody(docxTitle(doc->metadata()), pages);
  };
  if (!jobs().run(std::move(job))) {
    statusBar()->showMessage(cancelledText(0));
    return;
  }
  // The backend builds the .docx from the page texts; its reply body is the file itself.
  QNetworkRequest request(backendUrl(QStringLiteral("/pdf/to-docx")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  postToBackend(request, *body,
                L("Экспорт в Word (.docx)…", "Exporting to Word (.docx)…"),
                [this, outPath](QNetworkReply* reply, const QByteArray& body) {
                  // A transport error and a body that does not pass isDocxBody are both reported
                  // with failureDetail, and nothing is written.
                  if (reply->error() != QNetworkReply::NoError || !isDocxBody(body)) {
                    statusBar()->showMessage(
                        L("Экспорт .docx не удался (backend): %1", ".docx export failed (backend): %1")
                            .arg(failureDetail(reply, body)));
                  } else if (!writeOutputFile(outPath, body)) {
                    statusBar()->showMessage(L("Не удалось записать: %1", "Could not write: %1").arg(outPath));
                  } else {
                    statusBar()->showMessage(
                        L("Экспортировано в Word (.docx): %1", "Exported to Word (.docx): %1").arg(outPath));
                  }
                });
}

}  // namespace quorvel::desktop
