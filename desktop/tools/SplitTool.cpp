/*
 * Writes pages of the open document to new files without changing it. saveRangeTo writes one range
 * through a host write job. splitByBookmarksTo turns the outline into consecutive page ranges and
 * writes them all with one save_ranges call. The dialog methods only collect input and delegate.
 * partTitle and documentFailure shape file names and failure texts. Cancellation, success and
 * failure each end in one status bar line.
 */
#include "desktop/tools/SplitTool.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/tools/UnreadablePages.h"
#include "desktop/viewer/OutlineRun.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// The limit is in UTF-16 units; the cut ends at 59 units instead when 60 would split a surrogate
// pair.
constexpr int kMaxTitleUnits = 60;

// The name part of a bookmark's file: characters that file systems or shells take for
// something else become "_", and a cut never leaves half of a surrogate pair behind.
QString partTitle(const std::string& utf8) {
  // Static, so the pattern is built once; it matches path separators, wildcard and redirection
  // characters, the double quote and every control character U+0000–U+001F.
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\n\\r\\t\\x{0}-\\x{1f}]"));
  QString title = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  title.replace(unsafe, QStringLiteral("_"));
  title = title.trimmed();
  // A title that trimming leaves empty still yields a usable name.
  if (title.isEmpty()) return QStringLiteral("section");
  if (title.size() > kMaxTitleUnits) {
    qsizetype cut = kMaxTitleUnits;
    // When units 60 and 61 form a surrogate pair, truncating at 60 would keep only its high half,
    // so the cut moves back one.
    if (title.at(cut).isLowSurrogate() && title.at(cut - 1).isHighSurrogate()) --cut;
    title.truncate(cut);
  }
  return title;
}

// A failure text with the cause the document gives and the pages it could not read.
QString documentFailure(const QString& text, const IDocument* doc) {
  return failureWithPages(text, doc);
}

}  // namespace

void SplitTool::saveRangeTo(const QString& path, int first0, int last0) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || path.isEmpty()) return;
  const WriteOutcome range =
      runWriteJob(host, *view, L("Сохранение диапазона страниц…", "Saving the page range…"),
                  [&path, first0, last0](IDocument& doc) { return doc.save_range(path.toStdString(), first0, last0); });
  // written is optional: empty means the job was cancelled, false means the engine could not save,
  // true means the file was written.
  if (!range.written)
    host.showStatus(cancelledText(0), 0);
  else if (*range.written)
    host.showStatus(QStringLiteral("Сохранён диапазон страниц: %1").arg(path), 0);
  else
    host.showStatus(documentFailure(QStringLiteral("Не удалось сохранить диапазон"), range.doc()), 0);
}

void SplitTool::extractRangeDialog() {
  PdfView* view = host.currentView();
  // Both spin boxes need at least one page to offer.
  if (!view || view->pageCount() < 1) return;
  const int n = view->pageCount();
  QWidget* parent = host.dialogParent();
  bool ok = false;
  const int first = QInputDialog::getInt(parent, L("Извлечь страницы", "Extract pages"), L("С страницы:", "From page:"),
                                         1, 1, n, 1, &ok);
  if (!ok) return;
  // The second box's minimum is the chosen first page, so last is never before first.
  const int last = QInputDialog::getInt(parent, L("Извлечь страницы", "Extract pages"), L("По страницу:", "To page:"),
                                        n, first, n, 1, &ok);
  if (!ok) return;
  const QString path =
      host.askSavePath(L("Сохранить как", "Save as"), QStringLiteral("pages.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  // The dialogs count from one; saveRangeTo takes zero-based pages.
  saveRangeTo(path, first - 1, last - 1);
}

void SplitTool::splitByBookmarksTo(const QString& outDir) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || outDir.isEmpty()) return;
  // Creates the folder and any missing parents before the parts are written.
  QDir().mkpath(outDir);
  const int n = view->doc->page_count();
  std::optional<std::vector<OutlineItem>> outline = readOutlineAnswering(*view);
  if (!outline) return;  // the tab or its document went meanwhile
  std::vector<OutlineItem> items;
  // Bookmarks whose page is out of range are dropped before numbering, so k below counts only kept
  // ones.
  for (OutlineItem& item : *outline)
    if (item.page >= 0 && item.page < n) items.push_back(std::move(item));
  // Stable, so that bookmarks of one page keep their outline order and their numbers.
  std::stable_sort(items.begin(), items.end(),
                   [](const OutlineItem& a, const OutlineItem& b) { return a.page < b.page; });
  if (items.empty()) {
    host.showStatus(L("В документе нет закладок для разбивки", "The document has no bookmarks to split by"), 0);
    return;
  }
  const QDir dir(outDir);
  std::vector<PageRangeFile> parts;
  for (size_t k = 0; k < items.size(); ++k) {
    const int first = items[k].page;
    // Each part runs to the page before the next bookmark, and the last part runs to the end. For
    // example, bookmarks on pages 0, 0 and 4 of ten pages: k=0 gets last -1 and is skipped, k=1
    // gives 0..3 as "02_…", and k=2 gives 4..9 as "03_…".
    const int last = k + 1 < items.size() ? items[k + 1].page - 1 : n - 1;
    if (last < first) continue;  // another bookmark of the same page takes it; the number is skipped
    // The number is padded to two digits with zeros; wider numbers are kept whole.
    const QString name = QStringLiteral("%1_%2.pdf")
                             .arg(static_cast<qulonglong>(k + 1), 2, 10, QLatin1Char('0'))
                             .arg(partTitle(items[k].title));
    parts.push_back({dir.filePath(name).toStdString(), first, last});
  }
  // All parts in one call, so that the document is read once for them; a manual's chapters take
  // seconds, written as a job.
  std::vector<bool> done(parts.size(), false);
  const WriteOutcome split =
      runWriteJob(host, *view, L("Разбивка по закладкам…", "Splitting by bookmarks…"), [&parts, &done](IDocument& doc) {
        // save_ranges gives one flag per part; the job itself returns true, so written is empty
        // only when the job was cancelled.
        done = doc.save_ranges(parts);
        return true;
      });
  if (!split.written) {
    host.showStatus(cancelledText(0), 0);
    return;
  }
  const IDocument* doc = split.doc();
  // Counting the flags tells full success, total failure and partial failure apart; the two
  // failure texts also get the unreadable pages or the document's failure cause.
  const int written = static_cast<int>(std::count(done.begin(), done.end(), true));
  const int failed = static_cast<int>(parts.size()) - written;
  if (failed == 0) {
    host.showStatus(
        L("Разбито по закладкам: %1 файлов → %2", "Split by bookmarks: %1 files → %2").arg(written).arg(outDir), 0);
  } else if (written == 0) {
    host.showStatus(documentFailure(L("Не удалось разбить по закладкам: ни одна часть не записана → %1",
                                      "Could not split by bookmarks: no part was written → %1")
                                        .arg(outDir),
                                    doc),
                    0);
  } else {
    host.showStatus(documentFailure(L("Разбито по закладкам: %1 файлов, не записано частей: %2 → %3",
                                      "Split by bookmarks: %1 files, not written: %2 → %3")
                                        .arg(written)
                                        .arg(failed)
                                        .arg(outDir),
                                    doc),
                    0);
  }
}

void SplitTool::splitByBookmarksDialog() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  const QString folder = QFileDialog::getExistingDirectory(
      host.dialogParent(), L("Папка для частей (разбивка по закладкам)", "Folder for parts (split by bookmarks)"),
      QString(), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return;
  splitByBookmarksTo(folder);
}

}  // namespace quorvel::desktop
