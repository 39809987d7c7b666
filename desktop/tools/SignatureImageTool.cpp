/*
 * Places a chosen picture on one page of the open document, then hands the outcome to the shared
 * finishing step, which saves a copy and reports the result. signWithImage asks the host for the
 * picture and the output path. It then calls signWithImageTo with the view's one-based current
 * page turned zero-based. signWithImageTo checks its input, decodes the picture, places it,
 * announces the edited page and only then finishes.
 */
#include "desktop/tools/SignatureImageTool.h"

#include <QImage>

#include <cstdint>
#include <vector>

#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void SignatureImageTool::signWithImageTo(const QString& imagePath, const QString& outPath, int page0) {
  PdfView* view = host_.currentView();
  if (!view || !view->doc || imagePath.isEmpty() || outPath.isEmpty()) return;
  IDocument& doc = *view->doc;
  // A page out of range falls back to page 0 instead of failing.
  if (page0 < 0 || page0 >= doc.page_count()) page0 = 0;
  const QImage image(imagePath);
  if (image.isNull()) {
    host_.showStatus(L("Не удалось открыть изображение", "Could not open the image"), 0);
    return;
  }
  // Straight alpha keeps a PNG's soft edges as light as they are drawn.
  const std::vector<uint8_t> pixels = straightBgra(image);
  // The box is 30% of the page width and sits 36 points in from the right and bottom edges, and
  // its height follows the picture's aspect. For example, a 600-point page and a 200×100 picture
  // give sigW 180 and aspect 0.5, so the box is x 384..564, y 36..126.
  const double width = doc.page_info(page0).width;
  const double sigW = 0.3 * width;
  const double aspect = image.height() < 1 ? 0.3 : static_cast<double>(image.height()) / image.width();
  const bool placed = !pixels.empty() && doc.place_image(page0, pixels.data(), image.width(), image.height(),
                                                         width - 36 - sigW, 36, width - 36, 36 + aspect * sigW);
  // Only a successful placement is announced, so the view rereads that page before finishLocalTool
  // runs.
  if (placed) host_.contentEdited(*view, page0);
  // The three texts are, in order, the placement failure, the save failure and the success line
  // with the one-based page.
  finishLocalTool(host_, *view, placed, outPath,
                  {L("Не удалось разместить подпись", "Could not place the signature"),
                   L("Не удалось сохранить подписанный PDF", "Could not save the signed PDF"),
                   L("Подпись добавлена (стр. %1) → %2", "Signature added (page %1) → %2").arg(page0 + 1).arg(outPath)});
}

void SignatureImageTool::signWithImage() {
  PdfView* view = host_.currentView();
  if (!view || !view->doc) return;
  const QString image = host_.askOpenPath(L("Выберите изображение подписи", "Choose signature image"),
                                          QStringLiteral("Изображения (*.png *.jpg *.jpeg)"));
  if (image.isEmpty()) return;
  const QString out = host_.askSavePath(L("Сохранить подписанный PDF", "Save signed PDF"), QStringLiteral("signed.pdf"),
                                        QStringLiteral("PDF (*.pdf)"));
  if (out.isEmpty()) return;
  // currentPage is one-based here, hence the -1; signWithImageTo checks the range itself.
  signWithImageTo(image, out, view->currentPage() - 1);
}

}  // namespace quorvel::desktop
