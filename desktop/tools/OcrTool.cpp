/*
 * Recognises text in two ways. ocrCurrentPage renders the shown page in grey at its OCR
 * resolution. If a companion program is found, the page goes to it through a temporary PNG and an
 * asynchronous QProcess; otherwise the PNG bytes are posted to the backend's /ocr endpoint and its
 * JSON reply is read. Both paths end in showOcrResult, which fills the clipboard. ocrSearchableTo
 * runs as a host job: it recognises every page with the program, then commits and adds all text
 * layers in one call checked against the revision taken at the start, and saves a copy with the
 * view's annotations. The job's done callback reports from a shared Outcome; layerRunning stays
 * set while ocrSearchableTo runs.
 */
#include "desktop/tools/OcrTool.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/common/FailureReason.h"
#include "desktop/common/JobRunner.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/Ocr.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// The page as the recogniser gets it: as shown, at the resolution it is read at, which the
// image carries so that the recogniser measures the text right. Needs no view: the searchable
// copy renders off the host's thread.
QImage ocrPageImage(IDocument& doc, int page) {
  // PDF points are 1/72 inch, so the scale is dpi/72; at 300 dpi that is about 4.17 pixels per
  // point.
  const double dpi = ocrPageDpi(doc, page);
  // The recogniser reads grey levels; a quarter of the bytes is written and read faster.
  QImage image = pageImage(doc, page, doc.page_info(page), dpi / 72.0).convertToFormat(QImage::Format_Grayscale8);
  // The image stores its resolution per metre: 300 / 0.0254 = 11811.02, rounded to 11811.
  const int dotsPerMeter = qRound(dpi / 0.0254);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  return image;
}

QImage ocrPageImage(const PdfView& view, int page) { return ocrPageImage(*view.doc, page); }

// QTemporaryFile replaces the XXXXXX with unique characters. Null comes back if opening, encoding
// or flushing fails, so no half-written file reaches the program. The flush makes every byte
// visible to the other process before it reads the file.
std::unique_ptr<QTemporaryFile> pageImageFile(const QImage& image, const char* stem) {
  auto file = std::make_unique<QTemporaryFile>(
      QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1-XXXXXX.png").arg(QLatin1String(stem))));
  if (!file->open() || !image.save(file.get(), "PNG") || !file->flush()) return nullptr;
  return file;
}

}  // namespace

// A static default from kOcrPageTimeoutMs, shared by every instance.
int OcrTool::pageTimeoutMs = kOcrPageTimeoutMs;

void OcrTool::ocrCurrentPage() {
  PdfView* view = host.currentView();
  if (!view || !view->doc || view->pageCount() < 1) return;
  // currentPage is one-based, the renderer zero-based.
  const QImage image = ocrPageImage(*view, view->currentPage() - 1);
  if (image.isNull()) return;
  const QString program = findOcrSidecar();
  // No companion program found: the backend is the fallback for a single page.
  if (program.isEmpty()) {
    // The PNG is encoded in memory, so this path needs no temporary file.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QNetworkRequest request(backendToolUrl(QStringLiteral("/ocr"), {}));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    host.postToBackend(request, png, QStringLiteral("Распознавание текста (OCR, backend)…"),
                       [this](QNetworkReply* reply, const QByteArray& body) {
                         if (reply->error() != QNetworkReply::NoError) {
                           host.showStatus(QStringLiteral("OCR: нет локального движка и backend недоступен: %1")
                                               .arg(reply->errorString()));
                           return;
                         }
                         // A body that is not a JSON object gives an empty object: the text is
                         // then empty and the status says nothing was recognised; a missing
                         // "lines" reads as 0.
                         const QJsonObject o = QJsonDocument::fromJson(body).object();
                         showOcrResult(o.value(QStringLiteral("text")).toString(),
                                       o.value(QStringLiteral("lines")).toInt(),
                                       o.value(QStringLiteral("engine")).toString());
                       });
    return;
  }
  std::unique_ptr<QTemporaryFile> png = pageImageFile(image, "ocr");
  if (!png) {
    host.showStatus(QStringLiteral("OCR: не удалось сохранить страницу"));
    return;
  }
  host.showStatus(QStringLiteral("Распознавание текста (OCR, локально)…"));
  // The process and its callbacks end with the host's dialog parent; the tool lives as long.
  QWidget* owner = host.dialogParent();
  auto* process = new QProcess(owner);
  // The file becomes a Qt child of the process. Each callback deletes it explicitly, which also
  // detaches it from the process, so it is not deleted a second time.
  QTemporaryFile* file = png.release();
  file->setParent(process);
  process->setProgram(program);
  process->setArguments({file->fileName()});
  // Input from the null device, so the program never waits on a console.
  process->setStandardInputFile(QProcess::nullDevice());
  // Only a program that never started ends without `finished`; every other error is followed
  // by it.
  QObject::connect(process, &QProcess::errorOccurred, owner, [this, process, file](QProcess::ProcessError e) {
    // Other errors are left to the `finished` handler, so the file and process are released once.
    if (e != QProcess::FailedToStart) return;
    delete file;
    host.showStatus(QStringLiteral("OCR: не удалось запустить локальный движок"));
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, owner,
                   [this, process, file](int exitCode, QProcess::ExitStatus status) {
                     delete file;
                     // deleteLater rather than delete, because this runs inside the process's own
                     // signal; its output is still readable below.
                     process->deleteLater();
                     // A crash leaves an exit code of its own choosing; it is no result.
                     if (exitCode != 0 || status != QProcess::NormalExit) {
                       host.showStatus(QStringLiteral("OCR: локальный движок завершился с ошибкой"));
                       return;
                     }
                     const QString text = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
                     showOcrResult(text, ocrLineCount(text), QStringLiteral("offline"));
                   });
  process->start();
}

void OcrTool::showOcrResult(const QString& text, int lines, const QString& engine) {
  // With nothing recognised, the clipboard keeps its previous content.
  if (text.isEmpty()) {
    host.showStatus(QStringLiteral("OCR: текст не распознан (%1)").arg(engine));
    return;
  }
  QGuiApplication::clipboard()->setText(text);
  host.showStatus(QStringLiteral("OCR: распознано строк: %1 (%2; текст в буфере обмена)").arg(lines).arg(engine));
}

void OcrTool::ocrSearchable() {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  const QString path = host.askSavePath(L("Сохранить searchable PDF", "Save searchable PDF"),
                                        QStringLiteral("searchable.pdf"), QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  ocrSearchableTo(path);
}

void OcrTool::ocrSearchableTo(const QString& outPath) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || outPath.isEmpty()) return;
  // Refuses a second layer while this flag is set; see the header.
  if (layerRunning) {
    host.showStatus(L("OCR-слой уже выполняется", "The OCR layer is already running"));
    return;
  }
  const QString program = findOcrSidecar();
  // The layer needs the program's --json spans, so the backend is no fallback here.
  if (program.isEmpty()) {
    host.showStatus(
        L("Searchable PDF требует локального OCR (taviocr)", "Searchable PDF requires the local OCR (taviocr)"));
    return;
  }
  layerRunning = true;
  // Clears layerRunning on leaving this function, whatever the path out.
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{layerRunning};

  struct Outcome {
    std::atomic<int> total{0};
    std::atomic<bool> saved{false};
    // The document changed while its pages were read: the layers would land on other pages.
    std::atomic<bool> changed{false};
    // Why the copy could not be saved; read once the job is over.
    Failure failure;
  };
  // Shared because both the work and the done callbacks hold it; its counters are atomic because
  // one writes them and the other reads them.
  auto outcome = std::make_shared<Outcome>();
  IDocument* doc = view->doc.get();
  // The progress dialog is modal: neither the list nor the document changes until the end.
  std::vector<annot::Annotation> annotations = view->annotations;
  // The host lives as long as its dialog parent.
  QPointer<QWidget> guard(host.dialogParent());
  ToolHost* owner = &host;
  JobRunner::Job job;
  job.title = L("Распознавание страниц (searchable PDF)…", "Recognising pages (searchable PDF)…");
  job.views = {view};
  job.work = [doc, outcome, program, guard, owner, timeout = pageTimeoutMs, path = outPath.toStdString(),
              annotations = std::move(annotations)](JobControl& c) {
    // One temporary file serves every page: it is emptied before each write and after each run.
    QTemporaryFile png(QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-ocrlayer-XXXXXX.png")));
    if (!png.open()) return;
    // The revision before any page is read; add_text_layers gets it so it can refuse layers if the
    // document changed meanwhile.
    const uint64_t since = doc->revision();
    const int n = doc->page_count();
    // Every page is recognised first and the layers go into the document in one rewrite at the
    // end: a cancel until then leaves the document as it was.
    std::vector<std::pair<int, std::vector<TextSpan>>> layers;
    // Cancellation is checked per page and also handed to runOcrProgram, so a page's wait can end
    // early.
    for (int p = 0; p < n && !c.cancelled(); ++p) {
      c.progress(p, n);
      const QImage image = ocrPageImage(*doc, p);
      // A page that fails to render, write, run or parse is skipped; the others still get their
      // layers.
      if (image.isNull()) continue;
      if (!png.seek(0) || !png.resize(0) || !image.save(&png, "PNG") || !png.flush()) continue;
      const std::optional<QByteArray> out = runOcrProgram(program, {png.fileName(), QStringLiteral("--json")}, timeout,
                                                          [&c] { return c.cancelled(); });
      png.resize(0);
      if (!out) continue;
      std::optional<std::vector<TextSpan>> spans = ocrSpans(*out, doc->page_info(p));
      if (!spans) continue;
      layers.emplace_back(p, std::move(*spans));
      const QString shown = QStringLiteral("OCR-слой: страница %1/%2…").arg(p + 1).arg(n);
      // The status is posted to the application object's thread, and the guard is checked there,
      // since the dialog parent may be gone by then.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [guard, owner, shown] { if (guard) owner->showStatus(shown); },
          Qt::QueuedConnection);
    }
    // When commit fails the work ends here, before any layer touches the document.
    if (!c.commit()) return;
    // placed holds, per layer in order, how many fragments landed on that page; zero or less means
    // none.
    const std::vector<int> placed = layers.empty() ? std::vector<int>{} : doc->add_text_layers(layers, since);
    int total = 0;
    // Bounded by both sizes, so a shorter placed list is read only as far as it goes.
    for (size_t k = 0; k < placed.size() && k < layers.size(); ++k) {
      if (placed[k] <= 0) continue;
      total += placed[k];
      c.pageEdited(layers[k].first);
    }
    outcome->total = total;
    // Tells a refused rewrite apart from pages with no text: three recognised layers, placed
    // {0,0,0} and a moved revision give changed = true.
    outcome->changed = total == 0 && !layers.empty() && doc->revision() != since;
    if (total > 0) {
      // The copy is saved only when some fragment was placed; the annotations are the list copied
      // before the job.
      outcome->saved = doc->save_as(path, annotations);
      if (!outcome->saved) outcome->failure = doc->last_failure();
    }
  };
  // Checked in order: cancel, changed document, no text, saved, save failure.
  job.done = [guard, owner, outcome, outPath](bool finished) {
    if (!guard) return;
    if (!finished) {
      owner->showStatus(cancelledText(0));
    } else if (outcome->changed) {
      owner->showStatus(L("OCR-слой не добавлен: документ изменился во время распознавания",
                          "OCR layer not added: the document changed while it was being recognised"));
    } else if (outcome->total == 0) {
      owner->showStatus(L("OCR-слой: текст не распознан", "OCR layer: no text recognized"));
    } else if (outcome->saved) {
      owner->showStatus(L("Searchable PDF: добавлено фрагментов %1 → %2", "Searchable PDF: %1 fragments added → %2")
                            .arg(QString::number(outcome->total), outPath));
    } else {
      // The reason is appended only when failureReason gives one.
      const QString why = failureReason(outcome->failure);
      owner->showStatus(L("Не удалось сохранить searchable PDF", "Could not save the searchable PDF") +
                        (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }
  };
  host.jobs().run(std::move(job));
}

}  // namespace quorvel::desktop
