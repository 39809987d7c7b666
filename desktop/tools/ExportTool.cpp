/*
 * Exports the current document as text, HTML, Word-compatible HTML or DOCX. The first three are
 * built by an exportdoc function inside a host job that writes the file itself. The DOCX path
 * reads the page texts in a job into a JSON body, then posts it from the window's thread and
 * writes the backend's reply. Each path reports its outcome through the host's status line, and a
 * cancelled job reports that instead.
 */
#include "desktop/tools/ExportTool.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/exportdoc.h"
#include "desktop/common/BackendLink.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/ContentTools.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/tools/UnreadablePages.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void ExportTool::exportContentDialog() {
  if (!host.currentView()) return;
  const QString path = host.askSavePath(
      L("Экспорт документа", "Export document"), QStringLiteral("export.txt"),
      QStringLiteral("Текст (*.txt);;HTML (*.html *.htm);;Word OOXML (*.docx);;Word совместимый (*.doc)"));
  if (path.isEmpty()) return;
  switch (exportFormFor(path)) {
    case ExportForm::Docx: exportDocxTo(path); break;
    case ExportForm::WordHtml: exportHtmlTo(path, true); break;
    case ExportForm::Html: exportHtmlTo(path, false); break;
    case ExportForm::Text: exportTextTo(path); break;
  }
}

namespace {

// Makes the export from the view's document as a job of the host and writes it to `path`;
// gives whether it was written, and nothing when the user cancelled.
std::optional<bool> exportAsJob(ToolHost& host, PdfView& view, const QString& path,
                                std::function<std::string(const IDocument&)> make) {
  // Shared between the job and this function, so the result set inside the work is visible here
  // after run() returns.
  auto written = std::make_shared<bool>(false);
  const IDocument* doc = view.doc.get();
  JobRunner::Job job;
  job.title = L("Экспорт документа…", "Exporting the document…");
  job.views = {&view};
  job.work = [doc, path, written, make = std::move(make)](JobControl& c) {
    std::atomic<long long> read{0};
    const std::string content = make(JobReading(*doc, c, doc->page_count(), read));
    // The file is written only if commit() succeeds, so a job cancelled while the content was
    // being made writes nothing.
    if (c.commit()) *written = writeOutputFile(path, QByteArray::fromStdString(content));
  };
  if (!host.jobs().run(std::move(job))) {
    host.showStatus(cancelledText(0));
    return std::nullopt;
  }
  // Reached also when the work finished but commit() refused. `written` then stays false and the
  // write failure is reported.
  if (!*written) host.showStatus(L("Не удалось записать: %1", "Could not write: %1").arg(path));
  return *written;
}

}  // namespace

void ExportTool::exportTextTo(const QString& path) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || path.isEmpty()) return;
  // Pages that cannot be read stop the export before any job starts, with the note appended to the
  // message.
  if (const QString bad = unreadablePagesNote(view->doc.get()); !bad.isEmpty())
    return host.showStatus(L("Не удалось экспортировать", "Could not export") + bad);
  // value_or(false) keeps a cancelled export from showing the success message, since exportAsJob
  // already showed the cancellation.
  if (exportAsJob(host, *view, path, [](const IDocument& doc) { return exportdoc::to_text(doc); }).value_or(false))
    host.showStatus(L("Экспортировано в текст: %1", "Exported to text: %1").arg(path));
}

void ExportTool::exportHtmlTo(const QString& path, bool wordCompatible) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || path.isEmpty()) return;
  if (const QString bad = unreadablePagesNote(view->doc.get()); !bad.isEmpty())
    return host.showStatus(L("Не удалось экспортировать", "Could not export") + bad);
  if (exportAsJob(host, *view, path, [wordCompatible](const IDocument& doc) {
        return exportdoc::to_html(doc, wordCompatible);
      }).value_or(false))
    host.showStatus(L("Экспортировано в %1: %2", "Exported to %1: %2")
                        .arg(wordCompatible ? QStringLiteral("Word (.doc)") : QStringLiteral("HTML"), path));
}

void ExportTool::exportDocxTo(const QString& outPath) {
  PdfView* view = host.currentView();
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
    // The body stays empty if the job was cancelled. run() then returns false and the request is
    // never sent.
    if (!c.cancelled()) *body = docxRequestBody(docxTitle(doc->metadata()), pages);
  };
  if (!host.jobs().run(std::move(job))) {
    host.showStatus(cancelledText(0));
    return;
  }
  QNetworkRequest request(backendUrl(QStringLiteral("/pdf/to-docx")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  host.postToBackend(
      request, *body, L("Экспорт в Word (.docx)…", "Exporting to Word (.docx)…"),
      [h = &host, outPath](QNetworkReply* reply, const QByteArray& body) {
        // A reply without the ZIP signature counts as a failure even when the HTTP status is fine,
        // so an error page is never saved as .docx.
        if (reply->error() != QNetworkReply::NoError || !isDocxBody(body)) {
          h->showStatus(L("Экспорт .docx не удался (backend): %1", ".docx export failed (backend): %1")
                            .arg(failureDetail(reply, body)));
        } else if (!writeOutputFile(outPath, body)) {
          h->showStatus(L("Не удалось записать: %1", "Could not write: %1").arg(outPath));
        } else {
          h->showStatus(L("Экспортировано в Word (.docx): %1", "Exported to Word (.docx): %1").arg(outPath));
        }
      });
}

}  // namespace quorvel::desktop
