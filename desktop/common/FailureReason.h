// A tool's failure text with the cause the core gives for it, so that the user reads what to
// do about it ("диск заполнен") rather than a bare "could not".
#pragma once

#include <QString>

#include "core/engine.h"

namespace quorvel::desktop {

// The cause in the user's language, with the library's detail after it; empty for none.
QString failureReason(const Failure& failure);

// `text`, then ": " and the cause of the last failure of `doc`, when it knows one.
QString withFailureReason(const QString& text, const IDocument* doc);

// `text`, then ": " and the cause an errno of a write gives (a full disk...), when it is not 0.
QString withWriteFailure(const QString& text, int error);

}  // namespace quorvel::desktop
