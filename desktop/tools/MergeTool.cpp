#include "desktop/tools/MergeTool.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

#include <memory>
#include <span>

#include "desktop/common/FailureReason.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/FolderMerge.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void MergeTool::mergeWith(const QString& pdfPath) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || pdfPath.isEmpty()) return;
  // The other file is read and its pages taken in as a job: a manual's pages take a second. Once
  // the pages are being taken in, the merge can no longer be cancelled.
  auto merged = std::make_shared<bool>(false);
  IDocument* doc = view->doc.get();
  const int oldCount = view->pageCount();
  JobRunner::Job job;
  job.title = L("Объединение с PDF…", "Merging with a PDF…");
  job.views = {view};
  job.work = [doc, merged, pdfPath](JobControl& c) {
    QFile file(pdfPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!c.commit() || bytes.isEmpty()) return;
    *merged = doc->merge(std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size()))), -1);
  };
  QPointer<PdfView> shown(view);
  if (!host_.jobs().run(std::move(job))) {
    host_.showStatus(cancelledText(0), 0);
    return;
  }
  // A tab closed meanwhile took its document along.
  if (!shown) return;
  // The view announces the new pages itself; the file on disk stays as it is until a save.
  if (view->showMerged(oldCount, *merged))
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
  // The batch's merge without its console lines, as a job: a folder of manuals takes seconds.
  // Its progress counts the files read; once it writes the merged file, it can no longer be
  // cancelled.
  FolderMerge merged;
  JobRunner::Job job;
  job.title = L("Объединение папки…", "Merging the folder…");
  job.work = [&merged, d = dir.toStdString(), o = out.toStdString()](JobControl& c) {
    MergeEvents events;
    events.proceed = [&c](size_t done, size_t total) {
      c.progress(static_cast<long long>(done), static_cast<long long>(total));
      return done < total ? !c.cancelled() : c.commit();
    };
    merged = mergePdfFolder(d, o, events);
  };
  if (!host_.jobs().run(std::move(job)) || merged.stopped) {
    host_.showStatus(cancelledText(0), 0);
    return;
  }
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
