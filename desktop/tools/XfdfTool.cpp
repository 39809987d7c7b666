/*
 * Moves the current tab's annotations to and from XFDF. Export converts the view's annotations to
 * XML at once and writes the file. Import reads the file on the calling thread and parses it in a
 * host job. After the job returns, it filters the parsed annotations and merges them into the
 * view. Both directions use originsOf to shift each page between the view's page space and the
 * file's user space.
 */
#include "desktop/tools/XfdfTool.h"

#include <QFile>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <string>
#include <vector>

#include "core/xfdf.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// XFDF speaks the file's user space; the view keeps page space, whose origin is the crop box's
// corner. Pages the document does not have get no shift (their annotations are dropped anyway).
annot::PageOrigins originsOf(const PdfView& view) {
  const IDocument* doc = view.doc.get();
  if (!doc) return {};
  // The returned function keeps only the raw document pointer, so it must not outlive the view's
  // document.
  return [doc](int page) {
    if (page < 0 || page >= doc->page_count()) return annot::Point{};
    return doc->crop_origin(page);
  };
}

}  // namespace

void XfdfTool::exportAnnotationsXfdf() {
  PdfView* view = host.currentView();
  if (!view) return;
  const QString path = host.askSavePath(L("Экспорт аннотаций", "Export annotations"),
                                        QStringLiteral("annotations.xfdf"), QStringLiteral("XFDF (*.xfdf)"));
  if (path.isEmpty()) return;
  const std::string xml = annot::to_xfdf(view->annotations, "", originsOf(*view));
  // On a write failure the status names the path, and no count is shown.
  if (!writeOutputFile(path, QByteArray::fromStdString(xml))) {
    host.showStatus(L("Не удалось записать: %1", "Could not write: %1").arg(path), 0);
    return;
  }
  host.showStatus(
      L("Аннотации экспортированы: %1 (%2)", "Annotations exported: %1 (%2)").arg(path).arg(view->annotations.size()),
      0);
}

void XfdfTool::importAnnotationsXfdf() {
  if (!host.currentView()) return;
  const QString path =
      host.askOpenPath(L("Импорт аннотаций", "Import annotations"), QStringLiteral("XFDF (*.xfdf *.xml)"));
  if (!path.isEmpty()) importAnnotationsXfdfFrom(path);
}

void XfdfTool::importAnnotationsXfdfFrom(const QString& path) {
  // QPointer becomes null if the view is deleted while the job runs; it is checked once run
  // returns.
  QPointer<PdfView> view = host.currentView();
  if (!view) return;
  QFile f(path);
  // A file that cannot be opened ends the import without a message.
  if (!f.open(QIODevice::ReadOnly)) return;
  // The whole file is read before the job starts; only parsing runs off the window's thread.
  const QByteArray bytes = f.readAll();
  // A large file takes a while to read; the window answers meanwhile.
  auto read = std::make_shared<annot::XfdfRead>();
  JobRunner::Job job;
  job.title = L("Импорт аннотаций…", "Importing annotations…");
  job.views = {view};
  // The bytes are captured by value; the progress callback returns false once cancelled, which
  // stops read_xfdf early.
  job.work = [bytes, origins = originsOf(*view), read](JobControl& c) {
    annot::XfdfRead r = annot::read_xfdf(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                         origins, [&c](size_t done, size_t total) {
                                           c.progress(static_cast<long long>(done), static_cast<long long>(total));
                                           return !c.cancelled();
                                         });
    // The result is stored only if commit succeeds, so a cancelled job leaves read at its
    // defaults.
    if (c.commit()) *read = std::move(r);
  };
  // A failed or cancelled run, or a view gone meanwhile, is reported as cancelled.
  if (!host.jobs().run(std::move(job)) || !view) {
    host.showStatus(cancelledText(0));
    return;
  }
  // The file is refused when read_xfdf refused it, or when it broke before yielding anything: no
  // annotations, bad numbers or unknown kinds. A broken file that yielded something is imported as
  // far as it was read.
  if (read->end == annot::XfdfRead::End::Refused ||
      (read->end == annot::XfdfRead::End::Broken && read->annotations.empty() && read->bad_numbers == 0 &&
       read->unknown == 0)) {
    const QString why = read->end == annot::XfdfRead::End::Refused
                            ? L("он объявляет сущности XML", "it declares XML entities")
                            : L("ошибка XML в строке %1", "XML error on line %1").arg(read->error_line);
    host.showStatus(L("Импорт аннотаций: файл отклонён: %1", "Annotation import: file refused: %1").arg(why), 0);
    return;
  }
  // With no document, pages is 0 and every annotation counts as being on a missing page.
  const int pages = view->doc ? view->doc->page_count() : 0;
  std::vector<annot::Annotation> kept;
  kept.reserve(read->annotations.size());
  int missingPage = 0;
  for (annot::Annotation& a : read->annotations) {
    // An annotation on a page the document lacks could never be shown or reached.
    if (a.page < 0 || a.page >= pages) {
      ++missingPage;
      continue;
    }
    // The id names the annotation: the one already here is replaced, so that importing an
    // export again changes nothing.
    if (a.id.empty()) a.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    kept.push_back(std::move(a));
  }
  // addAnnotations gives how many of kept replaced annotations already present with the same id.
  const int replaced = view->addAnnotations(kept);
  QString message = L("Импортировано аннотаций: %1", "Annotations imported: %1").arg(kept.size());
  if (replaced > 0) message += L(", из них заменено: %1", ", %1 of them replacing existing ones").arg(replaced);
  if (missingPage > 0)
    message += L("; пропущено (нет такой страницы): %1", "; left out (no such page): %1").arg(missingPage);
  if (read->unknown > 0)
    message += L("; пропущено (вид не поддерживается): %1", "; left out (kind not supported): %1").arg(read->unknown);
  if (read->bad_numbers > 0)
    message += L("; пропущено (числа вне страницы): %1", "; left out (numbers outside the page): %1").arg(read->bad_numbers);
  // The read count adds back the skipped bad-number and unknown entries, so it counts every entry
  // parsed before the break.
  if (read->end == annot::XfdfRead::End::Broken)
    message += L("; прочитано %1, остальное повреждено (строка %2)", "; read %1, the rest is damaged (line %2)")
                   .arg(read->annotations.size() + read->bad_numbers + read->unknown)
                   .arg(read->error_line);
  host.showStatus(message, 0);
}

}  // namespace quorvel::desktop
