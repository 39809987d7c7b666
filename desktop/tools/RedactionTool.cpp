/*
 * Runs the redaction tool as a job of the host. redactPii asks for the output path and hands it to
 * redactPiiTo, which captures the document, a copy of the view's annotations and the path for the
 * job's work. The work runs writeRedactedCopy with hooks that pass progress, cancellation, commit
 * and edited pages on to the job control. The done callback then reads the shared Outcome and
 * reports through reportLocalTool, or shows a cancelled status.
 */
#include "desktop/tools/RedactionTool.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "desktop/common/FailureReason.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/RedactedCopy.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void RedactionTool::redactPii() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  const QString path = host_.askSavePath(L("Сохранить вычеркнутый PDF", "Save redacted PDF"),
                                         QStringLiteral("redacted.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  redactPiiTo(path);
}

void RedactionTool::redactPiiTo(const QString& outPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  struct Outcome {
    RedactedCopy copy;
    QString saveFailed;
  };
  // Filled by the work and read later by done; the shared pointer keeps it alive for both lambdas,
  // whichever ends last.
  auto outcome = std::make_shared<Outcome>();
  IDocument* doc = view->doc.get();
  // The progress dialog is modal: neither the list nor the document changes until the end.
  std::vector<annot::Annotation> annotations = view->annotations;
  // Turns null if the dialog parent is destroyed before the job ends, and done then does nothing
  // at all.
  QPointer<QWidget> guard(host_.dialogParent());
  ToolHost* host = &host_;
  JobRunner::Job job;
  job.title = L("Вычёркивание персональных данных…", "Redacting personal data…");
  job.views = {view};
  // Reading every page and finding its values can be cancelled; the redaction and the copy,
  // once begun, are finished.
  job.work = [doc, outcome, path = outPath.toStdString(), annotations = std::move(annotations)](JobControl& c) {
    extract::RedactionHooks hooks;
    hooks.progress = [&c](int64_t done, int64_t total) { c.progress(done, total); };
    hooks.cancelled = [&c] { return c.cancelled(); };
    hooks.commit = [&c] { return c.commit(); };
    hooks.edited = [&c](int page) { c.pageEdited(page); };
    outcome->copy = writeRedactedCopy(*doc, annotations, path, hooks);
    // The cause is read here, where the document is sure to be there still.
    if (outcome->copy.redaction.done() && !outcome->copy.saved)
      outcome->saveFailed = withFailureReason(L("Не удалось сохранить вычеркнутый PDF", "Could not save the redacted PDF"), doc);
  };
  // When finished is false only the cancelled text is shown, and the outcome is not read.
  job.done = [guard, host, outcome, outPath](bool finished) {
    if (!guard) return;
    if (!finished) {
      host->showStatus(cancelledText(0), 0);
      return;
    }
    const extract::RedactionOutcome& r = outcome->copy.redaction;
    // The first text names the page that was left: with r.unredacted at 4 it reads page 5. A
    // negative value means no page was left, so the no-PII text is chosen instead.
    reportLocalTool(
        *host, r.done(), outcome->copy.saved, outPath,
        {r.unredacted >= 0 ? L("Не удалось полностью вычеркнуть данные (стр. %1)", "Could not fully redact (page %1)")
                                 .arg(r.unredacted + 1)
                           : L("PII не найдены — нечего вычёркивать", "No PII found — nothing to redact"),
         outcome->saveFailed,
         L("Вычеркнуто фрагментов: %1 → %2", "Redacted fragments: %1 → %2").arg(r.count).arg(outPath)});
  };
  host_.jobs().run(std::move(job));
}

}  // namespace quorvel::desktop
