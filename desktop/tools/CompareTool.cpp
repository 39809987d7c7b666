/*
 * Compares the current document with another PDF file and shows the result as a summary in the AI
 * panel, a side-by-side dialog or an HTML report. Each entry point goes through compareAsJob,
 * which reads and parses the other file and diffs the two documents off the host's thread, then
 * runs the caller's step on that diff inside the same job. Results come back through shared
 * pointers captured by that step and are read once the job has run. Every entry point sets the
 * host's last diff, to the change text or to empty when no diff was made, before showing anything.
 */
#include "desktop/tools/CompareTool.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "core/diff.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/panels/DiffViewDialog.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/CompareHtml.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// The job moves stage forward just before each step that can fail, so an early return leaves the
// stage that names the step that did not finish.
struct Compared {
  enum Stage { Unreadable, Unparsable, Diffed } stage = Unreadable;
  std::vector<diff::PageDiff> diffs;
  QString changes;  // what the host keeps as the last diff
};

// The summary and visual compares use this text; the HTML report passes a shorter one.
QString longParseFailure() {
  return L("Не удалось разобрать PDF для сравнения (защищён?)", "Could not parse PDF for comparison (protected?)");
}

// Reads the other version and diffs the view's document against it as a job; `more` then runs
// off the host's thread too, on the diff made. Null after the status said why there is no
// diff: the file could not be read or parsed, or the user cancelled.
std::shared_ptr<Compared> compareAsJob(ToolHost& host, PdfView& view, const QString& otherPath,
                                       const QString& parseFailure,
                                       std::function<void(Compared&, JobControl&)> more = {}) {
  // Shared by the job and this function so the results can be read here after the job has run.
  auto out = std::make_shared<Compared>();
  const IDocument* current = view.doc.get();
  JobRunner::Job job;
  job.title = L("Сравнение версий…", "Comparing versions…");
  job.views = {&view};
  job.work = [out, current, otherPath, more = std::move(more)](JobControl& c) {
    QFile f(otherPath);
    // An unreadable file returns with the stage still Unreadable.
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    // An engine of the job's own: the host's may be opening a file meanwhile.
    const std::unique_ptr<IDocument> other = make_engine(EngineKind::Pdfium)->open(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.constData()), static_cast<size_t>(bytes.size())),
        "");
    out->stage = Compared::Unparsable;
    // A file that opens but cannot be parsed stops at Unparsable.
    if (!other) return;
    std::atomic<long long> read{0};
    // Progress counts two reads per page of the longer document, one shared counter across both
    // readers: 10 and 12 pages give 24.
    const long long reads = 2LL * std::max(current->page_count(), other->page_count());
    const JobReading a(*current, c, reads, read), b(*other, c, reads, read);
    out->diffs = diff::compare_documents(a, b);
    // A cancel during the diff returns before the stage becomes Diffed, so neither the change text
    // nor the caller's step follows.
    if (c.cancelled()) return;
    out->stage = Compared::Diffed;
    out->changes = changeText(out->diffs);
    if (more) more(*out, c);
  };
  // When the runner reports it did not run to the end, the status shows the cancel text and no
  // diff is returned.
  if (!host.jobs().run(std::move(job))) {
    host.showStatus(cancelledText(0), 0);
    return nullptr;
  }
  if (out->stage == Compared::Unreadable)
    host.showStatus(L("Не удалось открыть: %1", "Could not open: %1").arg(otherPath), 0);
  else if (out->stage == Compared::Unparsable)
    host.showStatus(parseFailure, 0);
  // Null for every stage but Diffed, each failure having already set the status.
  return out->stage == Compared::Diffed ? out : nullptr;
}

}  // namespace

bool CompareTool::compareWith(const QString& otherPath) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || otherPath.isEmpty() || !host.pdfEngine()) return false;
  // Filled by the step inside the job and read here only after the job has returned.
  auto report = std::make_shared<CompareReport>();
  const auto compared = compareAsJob(host, *view, otherPath, longParseFailure(),
                                     [report](Compared& c, JobControl&) { *report = compareReport(c.diffs); });
  // Clearing the last diff when none was made keeps a stale one from an earlier compare from being
  // summarised.
  host.setLastDiff(compared ? compared->changes : QString());
  if (!compared) return false;
  // Changed pages, lines added and removed, and the other file's name: 3 pages, 12 added, 4
  // removed against v2.pdf give "3 изм. стр., +12 / −4 строк (v2.pdf)".
  const QString summary = QStringLiteral("%1 изм. стр., +%2 / −%3 строк (%4)")
                              .arg(report->changedPages)
                              .arg(report->added)
                              .arg(report->removed)
                              .arg(QFileInfo(otherPath).fileName());
  // The panel may not be available; the status line still carries the summary.
  if (AiPanel* panel = host.showAiPanel()) panel->showDiff(summary, report->html);
  host.showStatus(L("Сравнение: %1", "Comparison: %1").arg(summary), 0);
  return true;
}

void CompareTool::compareWithDialog() {
  if (!host.currentView()) return;
  const QString path =
      host.askOpenPath(L("Сравнить с версией (PDF)", "Compare with version (PDF)"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  // A compare that made no diff leaves nothing to sum up, and the summary says so.
  compareWith(path);
  if (AiPanel* panel = host.showAiPanel()) panel->summarizeDiff(host.lastDiff());
}

void CompareTool::showVisualDiff(const QString& otherPath) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || otherPath.isEmpty() || !host.pdfEngine()) return;
  auto columns = std::make_shared<SideBySide>();
  const auto compared = compareAsJob(host, *view, otherPath, longParseFailure(),
                                     [columns](Compared& c, JobControl&) { *columns = sideBySide(c.diffs); });
  host.setLastDiff(compared ? compared->changes : QString());
  if (!compared) return;
  // Left column is the current document, right the other file, with the changed pages passed for
  // the dialog to mark.
  DiffViewDialog dialog(L("Текущий документ", "Current document"), QFileInfo(otherPath).fileName(), columns->left,
                        columns->right, columns->changedPages, host.dialogParent());
  dialog.exec();
}

void CompareTool::compareVisualDialog() {
  if (!host.currentView()) return;
  const QString path = host.askOpenPath(
      L("Сравнить визуально с версией (PDF)", "Compare visually with version (PDF)"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  showVisualDiff(path);
}

bool CompareTool::compareToHtml(const QString& otherPath, const QString& htmlOut) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || otherPath.isEmpty() || !host.pdfEngine() || htmlOut.isEmpty()) return false;
  // Stays false unless the job's step both gets past job.commit() and writes the file.
  auto written = std::make_shared<bool>(false);
  const std::string otherName = QFileInfo(otherPath).fileName().toStdString();
  const auto compared = compareAsJob(host, *view, otherPath,
                                     L("Не удалось разобрать PDF для сравнения", "Could not parse PDF for comparison"),
                                     [written, otherName, htmlOut](Compared& c, JobControl& job) {
                                       // The current side is labelled with a fixed word and the
                                       // other with its file name.
                                       const std::string html = diff::to_html(c.diffs, "текущий", otherName);
                                       if (job.commit()) *written = writeOutputFile(htmlOut, QByteArray::fromStdString(html));
                                     });
  host.setLastDiff(compared ? compared->changes : QString());
  if (!compared) return false;
  // A diff was made but the report is missing, either because the commit was refused or the write
  // failed.
  if (!*written)
    host.showStatus(L("Не удалось записать: %1", "Could not write: %1").arg(htmlOut), 0);
  else
    host.showStatus(L("Отчёт сравнения сохранён: %1", "Comparison report saved: %1").arg(htmlOut), 0);
  // True once a diff was made, even when the report was not written; the status tells the two
  // apart.
  return true;
}

}  // namespace quorvel::desktop
