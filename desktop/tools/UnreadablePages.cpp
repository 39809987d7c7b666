/*
 * Builds the note that write-out tools append to failure texts. unreadablePagesNote lists up to
 * ten one-based unreadable page numbers, and failureWithPages prefers that note over the
 * document's own failure cause.
 */
#include "desktop/tools/UnreadablePages.h"

#include <QStringList>

#include "core/engine.h"
#include "desktop/common/FailureReason.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {
// A damaged file may lose thousands of pages; the first few say enough.
constexpr size_t kListed = 10;
}  // namespace

QString unreadablePagesNote(const IDocument* doc) {
  const std::vector<int> pages = doc ? doc->unreadable_pages() : std::vector<int>{};
  if (pages.empty()) return {};
  QStringList numbers;
  // Document pages are zero-based, hence +1; past ten pages an ellipsis stands for the rest.
  for (size_t i = 0; i < pages.size() && i < kListed; ++i) numbers << QString::number(pages[i] + 1);
  if (pages.size() > kListed) numbers << QStringLiteral("…");
  const QString list = numbers.join(QStringLiteral(", "));
  // The singular wording is used only for exactly one page.
  return pages.size() == 1 ? L(": не читается страница %1", ": page %1 cannot be read").arg(list)
                           : L(": не читаются страницы %1", ": pages %1 cannot be read").arg(list);
}

QString failureWithPages(const QString& text, const IDocument* doc) {
  const QString note = unreadablePagesNote(doc);
  return note.isEmpty() ? withFailureReason(text, doc) : text + note;
}

}  // namespace quorvel::desktop
