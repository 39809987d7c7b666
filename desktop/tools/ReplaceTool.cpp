#include "desktop/tools/ReplaceTool.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/search.h"
#include "desktop/common/FailureReason.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/ContentTools.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void ReplaceTool::replaceTextTo(const QString& oldText, const QString& newText, const QString& outPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || oldText.isEmpty() || outPath.isEmpty()) return;
  struct Outcome {
    std::map<int, TextReplacement> pages;  // what each page where the text occurred gave
    bool saved = false;
    QString saveFailed;
  };
  auto outcome = std::make_shared<Outcome>();
  IDocument* doc = view->doc.get();
  // The progress dialog is modal: neither the list nor the document changes until the end.
  std::vector<annot::Annotation> annotations = view->annotations;
  QPointer<QWidget> guard(host_.dialogParent());
  ToolHost* host = &host_;
  JobRunner::Job job;
  job.title = L("Замена текста…", "Replacing text…");
  job.views = {view};
  job.work = [doc, outcome, find = oldText.toStdString(), replacement = newText.toStdString(),
              path = outPath.toStdString(), annotations = std::move(annotations)](JobControl& c) {
    // Finding the pages that hold the text can be cancelled; only those are then rewritten, all
    // in one rewrite of the document, which also looks into the annotations' appearances.
    search::Options exact;
    exact.case_sensitive = true;
    std::vector<int> pages;
    const int n = doc->page_count();
    for (int i = 0; i < n && !c.cancelled(); ++i) {
      c.progress(i, n);
      // The text alone, outside the search's cache: a manual's character boxes would stay.
      const TextPage page = doc->extract_run_text(i);
      if (std::any_of(page.runs.begin(), page.runs.end(),
                      [&](const TextRun& run) { return !search::find_all(run.text, find, exact).empty(); }))
        pages.push_back(i);
    }
    if (c.cancelled()) return;
    // The rewrite stops too when cancelled, with the document as it was; past it the copy is
    // written.
    outcome->pages = doc->replace_text_everywhere(pages, find, replacement, [&c] { return c.cancelled(); });
    bool any = false;
    for (const auto& [page, r] : outcome->pages) {
      if (r.replaced <= 0) continue;
      c.pageEdited(page);
      any = true;
    }
    if (!c.commit()) return;
    // The replaced pages are right even when some occurrences were left: the copy is written and
    // the status says what was left.
    if (any) outcome->saved = doc->save_as(path, annotations);
    if (any && !outcome->saved)
      outcome->saveFailed = withFailureReason(L("Не удалось сохранить результат", "Could not save the result"), doc);
  };
  job.done = [guard, host, outcome, oldText, outPath](bool finished) {
    if (!guard) return;
    if (!finished) {
      host->showStatus(cancelledText(0), 0);
      return;
    }
    const Outcome& o = *outcome;
    const bool replaced = std::any_of(o.pages.begin(), o.pages.end(), [](const auto& p) { return p.second.replaced > 0; });
    QString status = replacementStatus(oldText, o.pages, outPath);
    // Letters the document's fonts lacked were drawn in another family: the user may want to know.
    std::vector<std::pair<std::string, std::string>> substitutes;
    for (const auto& [page, r] : o.pages)
      for (const auto& s : r.substitutes)
        if (std::find(substitutes.begin(), substitutes.end(), s) == substitutes.end()) substitutes.push_back(s);
    for (const auto& [from, to] : substitutes)
      status += L("; шрифт «%1» заменён на «%2»", "; font «%1» replaced by «%2»")
                    .arg(QString::fromStdString(from), QString::fromStdString(to));
    reportLocalTool(*host, replaced, o.saved, outPath,
                    {o.pages.empty() ? L("Текст не найден: «%1»", "Text not found: «%1»").arg(oldText) : status,
                     o.saveFailed, status, !replacementLeftText(o.pages).isEmpty()});
  };
  host_.jobs().run(std::move(job));
}

void ReplaceTool::replaceTextDialog() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  QWidget* parent = host_.dialogParent();
  const QString title = L("Заменить текст", "Replace text");
  bool ok = false;
  const QString find = QInputDialog::getText(parent, title, L("Найти:", "Find:"), QLineEdit::Normal, QString(), &ok);
  if (!ok || find.isEmpty()) return;
  const QString with =
      QInputDialog::getText(parent, title, L("Заменить на:", "Replace with:"), QLineEdit::Normal, QString(), &ok);
  if (!ok) return;
  const QString out = host_.askSavePath(L("Сохранить изменённый PDF", "Save edited PDF"), QStringLiteral("edited.pdf"),
                                        QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  replaceTextTo(find, with, out);
}

}  // namespace quorvel::desktop
