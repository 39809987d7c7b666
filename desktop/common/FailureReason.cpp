#include "desktop/common/FailureReason.h"

#include "desktop/common/lang.h"

namespace quorvel::desktop {

QString failureReason(const Failure& failure) {
  QString cause;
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
      cause = L("страница отклонена", "a page was refused");
      break;
    case Failure::Kind::Other:
      break;
  }
  const QString detail = QString::fromStdString(failure.detail).trimmed();
  if (cause.isEmpty()) return detail;
  return detail.isEmpty() ? cause : cause + QStringLiteral(" (") + detail + QStringLiteral(")");
}

QString withFailureReason(const QString& text, const IDocument* doc) {
  if (!doc) return text;
  const QString reason = failureReason(doc->last_failure());
  return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

}  // namespace quorvel::desktop
