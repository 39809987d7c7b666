/*
 * Helpers for the image objects of a page. imageFileToBgra loads a file into straight BGRA pixels
 * and sets the size only on success. imageRows formats list_images entries in points. insertImage
 * centres the image at half the page width, keeping its aspect. replaceImage places the new image
 * in the old one's rectangle and then deletes the old one; when that deletion fails, it removes
 * the object it added and reports Failed. deleteImage maps a list row to an image index.
 */
#include "desktop/tools/PageTools.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <set>

#include "desktop/common/lang.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop::pagetools {

std::vector<uint8_t> imageFileToBgra(const QString& path, int& width, int& height) {
  const QImage image(path);
  std::vector<uint8_t> pixels = straightBgra(image);
  // On failure width and height keep what the caller passed in.
  if (pixels.empty()) return {};
  width = image.width();
  height = image.height();
  return pixels;
}

QStringList imageRows(PdfView& view, int page) {
  QStringList rows;
  if (!view.doc) return rows;
  for (const IDocument::ImageRef& r : view.doc->list_images(page))
    rows << L("Изображение #%1 — %2×%3 pt @ (%4, %5)", "Image #%1 — %2×%3 pt @ (%4, %5)")
                .arg(r.index)
                .arg(std::lround(r.right - r.left))
                .arg(std::lround(r.top - r.bottom))
                .arg(std::lround(r.left))
                .arg(std::lround(r.bottom));
  return rows;
}

bool insertImage(ToolHost& host, PdfView& view, int page, const QString& imagePath) {
  if (!view.doc || page < 0 || page >= view.pageCount()) return false;
  int iw = 0, ih = 0;
  const std::vector<uint8_t> pixels = imageFileToBgra(imagePath, iw, ih);
  if (pixels.empty()) return false;
  const PageInfo info = view.doc->page_info(page);
  // The image spans half the page width and is centred. A 200 × 100 image on 595 × 842 gives w
  // 297.5, h 148.75, at (148.75, 346.625).
  const double w = info.width / 2;
  const double h = w * ih / iw;
  const double x0 = (info.width - w) / 2, y0 = (info.height - h) / 2;
  if (!view.doc->place_image(page, pixels.data(), iw, ih, x0, y0, x0 + w, y0 + h)) return false;
  host.contentEdited(view, page);
  return true;
}

Replaced replaceImage(ToolHost& host, PdfView& view, int page, int row, const QString& imagePath) {
  // Nothing means the page was left unchanged.
  if (!view.doc || row < 0) return Replaced::Nothing;
  int iw = 0, ih = 0;
  const std::vector<uint8_t> pixels = imageFileToBgra(imagePath, iw, ih);
  if (pixels.empty()) return Replaced::Nothing;
  const std::vector<IDocument::ImageRef> before = view.doc->list_images(page);
  if (row >= static_cast<int>(before.size())) return Replaced::Nothing;
  const IDocument::ImageRef old = before[static_cast<size_t>(row)];
  if (!view.doc->place_image(page, pixels.data(), iw, ih, old.left, old.bottom, old.right, old.top))
    return Replaced::Nothing;
  // The new object comes after every object the page had, so the old one keeps its index.
  if (view.doc->delete_image(page, old.index)) {
    host.contentEdited(view, page);
    return Replaced::Done;
  }
  // The old image could not be deleted: the new object is found as the highest index not in the
  // earlier list and removed, leaving the page with the old image. contentEdited still runs
  // because the content was written twice.
  std::set<int> known;
  for (const IDocument::ImageRef& r : before) known.insert(r.index);
  int added = -1;
  for (const IDocument::ImageRef& r : view.doc->list_images(page))
    if (!known.count(r.index)) added = std::max(added, r.index);
  if (added >= 0) view.doc->delete_image(page, added);
  host.contentEdited(view, page);
  return Replaced::Failed;
}

bool deleteImage(ToolHost& host, PdfView& view, int page, int row) {
  if (!view.doc || row < 0) return false;
  const std::vector<IDocument::ImageRef> images = view.doc->list_images(page);
  if (row >= static_cast<int>(images.size())) return false;
  // The list's row maps to the document's own image index, which need not equal the row.
  if (!view.doc->delete_image(page, images[static_cast<size_t>(row)].index)) return false;
  host.contentEdited(view, page);
  return true;
}

}  // namespace quorvel::desktop::pagetools
