#include "desktop/tools/MergeTool.h"

#include <QFile>
#include <QFileDialog>

#include "desktop/common/FailureReason.h"
#include "desktop/common/lang.h"
#include "desktop/tools/FolderMerge.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void MergeTool::mergeWith(const QString& pdfPath) {
  PdfView* view = host_.currentView();
  if (!view || pdfPath.isEmpty()) return;
  QFile file(pdfPath);
  const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  // The view announces the new pages itself; the file on disk stays as it is until a save.
  if (view->mergePdf(bytes))
    host_.showStatus(QStringLiteral("Объединено с: %1").arg(pdfPath), 0);
  else
    host_.showStatus(withFailureReason(L("Не удалось объединить: %1", "Could not merge: %1").arg(pdfPath), view->doc.get()), 0);
}

void MergeTool::mergeWithDialog() {
  if (!host_.currentView()) return;
  const QString path = host_.askOpenPath(L("Объединить с PDF", "Merge with PDF"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  mergeWith(path);
}

void MergeTool::mergeFolderDialog() {
  const QString dir =
      QFileDialog::getExistingDirectory(host_.dialogParent(), L("Папка с PDF для объединения", "Folder of PDFs to merge"),
                                        QString(), QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return;
  const QString out = host_.askSavePath(L("Сохранить объединённый PDF", "Save merged PDF"), QStringLiteral("merged.pdf"),
                                        QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  // The batch's merge without its console lines: the window writes nothing to the console.
  const FolderMerge merged = mergePdfFolder(dir.toStdString(), out.toStdString());
  if (!merged.written) {
    QString failed = L("Не удалось объединить папку", "Could not merge the folder");
    if (const QString reason = failureReason(merged.failure); !reason.isEmpty()) failed += QStringLiteral(": ") + reason;
    host_.showStatus(failed, 0);
    return;
  }
  QString done = L("Папка объединена → %1", "Folder merged → %1").arg(out);
  if (merged.skipped > 0)
    done += L(" (пропущено файлов: %1)", " (files skipped: %1)").arg(merged.skipped);
  host_.openToolResult(out, done, merged.skipped > 0);
}

}  // namespace quorvel::desktop
