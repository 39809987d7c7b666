/*
 * Builds an N-up copy of the open document and opens it. nUpDialog asks for the columns, the rows
 * and an output path, then hands them to nUpTo. nUpTo runs the document's save_nup as a write job
 * of the host. The outcome has three cases: no value is shown as a cancel, false as a failure
 * naming pages, and true opens the written file.
 */
#include "desktop/tools/NUpTool.h"

#include <QInputDialog>

#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/tools/UnreadablePages.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void NUpTool::nUpTo(int cols, int rows, const QString& outPath) {
  PdfView* view = host_.currentView();
  // Sizes below one and an empty path end quietly, with no status.
  if (!view || !view->doc || outPath.isEmpty() || cols < 1 || rows < 1) return;
  const WriteOutcome nup = runWriteJob(host_, *view, QStringLiteral("N-up %1×%2…").arg(cols).arg(rows),
                                       [&outPath, cols, rows](IDocument& doc) {
                                         return doc.save_nup(outPath.toStdString(), cols, rows);
                                       });
  // An outcome without a value is reported as a cancel, before its bool is read.
  if (!nup.written) {
    host_.showStatus(cancelledText(0), 0);
    return;
  }
  if (!*nup.written) {
    host_.showStatus(failureWithPages(L("Не удалось сделать N-up", "N-up failed"), nup.doc()), 0);
    return;
  }
  host_.openToolResult(outPath, QStringLiteral("N-up %1×%2 → %3").arg(cols).arg(rows).arg(outPath));
}

void NUpTool::nUpDialog() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  QWidget* parent = host_.dialogParent();
  const QString title = L("N-up печать", "N-up");
  bool ok = false;
  // Default 2, range 1 to 6, step 1; `ok` turns false when the user cancels, and that ends the
  // tool.
  const int cols = QInputDialog::getInt(parent, title, L("Столбцов на лист:", "Columns per sheet:"), 2, 1, 6, 1, &ok);
  if (!ok) return;
  const int rows = QInputDialog::getInt(parent, title, L("Строк на лист:", "Rows per sheet:"), 2, 1, 6, 1, &ok);
  if (!ok) return;
  const QString out =
      host_.askSavePath(L("Сохранить N-up PDF", "Save N-up PDF"), QStringLiteral("nup.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  nUpTo(cols, rows, out);
}

}  // namespace quorvel::desktop
