/*
 * Gives the local tools the pieces they share: packed straight-alpha pixels, the current view or a
 * prompt to open a PDF, and the ending of a tool that changes the open document and saves a copy.
 * runWriteJob and runDocumentTool hand their work to the host's job runner. The work writes only
 * when JobControl::commit allows it, and it passes its results back through shared objects that
 * both the work and the done handler hold. Every ending goes through reportLocalTool. That
 * function shows the failure text, or the save failure, or opens the written copy, in that order.
 */
#include "desktop/tools/LocalTools.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "desktop/common/FailureReason.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

// QImage::Format_ARGB32 keeps B, G, R, A in memory only on little-endian machines.
static_assert(std::endian::native == std::endian::little);

std::vector<uint8_t> straightBgra(const QImage& image) {
  if (image.isNull()) return {};
  const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
  if (straight.isNull()) return {};
  const size_t row = static_cast<size_t>(straight.width()) * 4;
  // Copied line by line so the result is packed at width × 4 bytes a row, whatever the image's own
  // line stride: a 3×2 image gives 24 bytes.
  std::vector<uint8_t> pixels(row * static_cast<size_t>(straight.height()));
  for (int y = 0; y < straight.height(); ++y)
    std::memcpy(pixels.data() + row * static_cast<size_t>(y), straight.constScanLine(y), row);
  return pixels;
}

PdfView* documentViewOrAsk(ToolHost& host, bool needPages) {
  PdfView* view = host.currentView();
  if (view && view->doc && (!needPages || view->pageCount() > 0)) return view;
  host.showStatus(L("Сначала откройте PDF", "Open a PDF first"), 0);
  return nullptr;
}

void reportLocalTool(ToolHost& host, bool changed, bool saved, const QString& outPath, const ToolTexts& texts) {
  if (!changed) {
    host.showStatus(texts.failed, 0);
    return;
  }
  if (!saved) {
    host.showStatus(texts.saveFailed, 0);
    return;
  }
  host.openToolResult(outPath, texts.done, texts.partial);
}

// A cancel before the save began shows cancelledText(1), since the open document already holds the
// change. A tab closed during the save leaves no document to ask for a cause, so the texts go out
// as given.
void finishLocalTool(ToolHost& host, PdfView& view, bool changed, const QString& outPath,
                     const ToolTexts& texts) {
  bool saved = false;
  if (changed) {
    const WriteOutcome save = saveAsJob(host, view, L("Сохранение…", "Saving…"), outPath);
    if (!save.written) {
      host.showStatus(cancelledText(1), 0);
      return;
    }
    if (!save.view) {
      reportLocalTool(host, true, *save.written, outPath, texts);
      return;
    }
    saved = *save.written;
  }
  ToolTexts told = texts;
  // The cause is added only here, where the view and its document are known to be there.
  if (!changed) told.failed = withFailureReason(texts.failed, view.doc.get());
  if (changed && !saved) told.saveFailed = withFailureReason(texts.saveFailed, view.doc.get());
  reportLocalTool(host, changed, saved, outPath, told);
}

// 0 gives the plain cancel text; 3 gives the text ending in ": 3".
QString cancelledText(int changedPages) {
  if (changedPages <= 0) return L("Отменено", "Cancelled");
  return L("Отменено; изменено страниц открытого документа: %1", "Cancelled; pages changed in the open document: %1")
      .arg(changedPages);
}

const IDocument* WriteOutcome::doc() const { return view ? view->doc.get() : nullptr; }

WriteOutcome runWriteJob(ToolHost& host, PdfView& view, const QString& title,
                         std::function<bool(IDocument& doc)> write) {
  // Shared with the work lambda. It stays empty when commit refuses the write, so outcome.written
  // is empty both then and when the runner reports that the job did not finish.
  auto written = std::make_shared<std::optional<bool>>();
  IDocument* doc = view.doc.get();
  WriteOutcome outcome{{}, &view};
  JobRunner::Job job;
  job.title = title;
  job.views = {&view};
  job.work = [doc, written, write = std::move(write)](JobControl& c) {
    if (c.commit()) *written = write(*doc);
  };
  if (host.jobs().run(std::move(job))) outcome.written = *written;
  return outcome;
}

WriteOutcome saveAsJob(ToolHost& host, PdfView& view, const QString& title, const QString& path) {
  // The dialog is modal, so the list cannot change while the copy is written.
  return runWriteJob(host, view, title, [path = path.toStdString(), annotations = view.annotations](IDocument& doc) {
    return doc.save_as(path, annotations);
  });
}

void runDocumentTool(ToolHost& host, PdfView& view, const QString& title, const QString& outPath,
                     std::function<int(IDocument& doc, JobControl& job)> change, ToolTexts texts,
                     std::function<QString(int count)> doneText) {
  struct Outcome {
    // Atomic because the work sets these off the host's thread and the done handler reads them on
    // it.
    std::atomic<int> count{0};
    std::atomic<int> pages{0};
    std::atomic<bool> saved{false};
    // The failure texts with their cause, read where the document is sure to be there still.
    QString failed;
    QString saveFailed;
  };
  auto outcome = std::make_shared<Outcome>();
  IDocument* doc = view.doc.get();
  // The dialog is modal, so the list cannot change while the copy is written.
  std::vector<annot::Annotation> annotations = view.annotations;
  const std::string path = outPath.toStdString();
  // The host lives as long as its dialog parent.
  QPointer<QWidget> guard(host.dialogParent());
  ToolHost* owner = &host;
  JobRunner::Job job;
  job.title = title;
  job.views = {&view};
  outcome->failed = texts.failed;
  outcome->saveFailed = texts.saveFailed;
  job.work = [doc, outcome, path, annotations = std::move(annotations), change = std::move(change)](JobControl& c) {
    const int pages = doc->page_count();
    outcome->pages = pages;
    const int count = change(*doc, c);
    outcome->count = count;
    // The cause is read inside the work, while the document is sure to be there.
    if (count <= 0) outcome->failed = withFailureReason(outcome->failed, doc);
    if (count <= 0 || !c.commit()) return;
    // A copy with fewer pages than the document had is no result: PDFium counts a page tree
    // of nulls as a page, which the written file then lacks.
    if (doc->page_count() - static_cast<int>(doc->unreadable_pages().size()) < pages) return;
    outcome->saved = doc->save_as(path, annotations);
    if (!outcome->saved) outcome->saveFailed = withFailureReason(outcome->saveFailed, doc);
  };
  // mutable so the captured texts can be filled in from the outcome before they are reported.
  job.done = [guard, owner, outcome, outPath, texts = std::move(texts), doneText = std::move(doneText)](bool finished) mutable {
    if (!guard) return;
    if (!finished) {
      owner->showStatus(cancelledText(outcome->count), 0);
      return;
    }
    texts.failed = outcome->failed;
    texts.saveFailed = outcome->saveFailed;
    texts.done = doneText(outcome->count);
    // With 10 pages and 7 changed, the done text gains "; pages left unchanged: 3" and the result
    // is marked partial.
    if (outcome->count > 0 && outcome->count < outcome->pages) {
      texts.done += L("; страниц не изменено: %1", "; pages left unchanged: %1").arg(outcome->pages - outcome->count);
      texts.partial = true;
    }
    reportLocalTool(*owner, outcome->count > 0, outcome->saved, outPath, texts);
  };
  host.jobs().run(std::move(job));
}

}  // namespace quorvel::desktop
