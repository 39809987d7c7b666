/*
 * Turns a core Failure into one line of text for the user: a cause chosen by its kind, then in
 * parentheses the page and the library's trimmed detail, joined by ", ". The two wrappers add that
 * line after ": " to a tool's own text, and only when it is not empty.
 */
#include "desktop/common/FailureReason.h"

#include <QStringList>

#include "core/safe_write.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

QString failureReason(const Failure& failure) {
  QString cause;
  // The page is zero-based and negative means no page. It is shown one higher, so page 4 reads
  // "5".
  const bool onPage = failure.page >= 0;
  const QString page = QString::number(failure.page + 1);
  switch (failure.kind) {
    case Failure::Kind::None:
      return {};
    case Failure::Kind::Damaged:
      cause = L("документ повреждён", "the document is damaged");
      break;
    case Failure::Kind::Encryption:
      cause = L("шифрование не поддерживается", "the encryption is not supported");
      break;
    case Failure::Kind::DiskFull:
      cause = L("на диске нет места", "the disk is full");
      break;
    case Failure::Kind::Refused:
      cause = onPage ? L("страница %1 отклонена", "page %1 was refused").arg(page)
                     : L("страница отклонена", "a page was refused");
      break;
    case Failure::Kind::Other:
      break;
  }
  QStringList details;
  // A refused page already names its page in the cause, so the page is not repeated among the
  // details.
  if (onPage && failure.kind != Failure::Kind::Refused) details << L("страница %1", "page %1").arg(page);
  if (const QString d = QString::fromStdString(failure.detail).trimmed(); !d.isEmpty()) details << d;
  const QString detail = details.join(QStringLiteral(", "));
  // Kind Other gives no cause, so only the details are left, and they may be empty. Example:
  // Damaged on page 2 with detail " xref " gives "the document is damaged (page 3, xref)".
  if (cause.isEmpty()) return detail;
  return detail.isEmpty() ? cause : cause + QStringLiteral(" (") + detail + QStringLiteral(")");
}

QString withFailureReason(const QString& text, const IDocument* doc) {
  // Without a document the text is returned as it is.
  if (!doc) return text;
  const QString reason = failureReason(doc->last_failure());
  return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

QString withWriteFailure(const QString& text, int error) {
  // An error that maps to no cause leaves the text unchanged.
  const QString reason = failureReason(write_failure(error));
  return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

}  // namespace quorvel::desktop
