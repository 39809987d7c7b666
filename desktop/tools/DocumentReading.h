// Reading the whole of the current document for a result that is shown rather than written
// (data extraction, keyword ranking, the AI dock's context): as a job of the host, off its
// thread, through the page text that search keeps.
#pragma once

#include <QString>

#include <functional>

#include "core/engine.h"

class QObject;

namespace quorvel::desktop {

class PdfView;
class ToolHost;

// Runs `read` on the view's document, read through its kept page text, as a job of `host`,
// under a progress dialog titled `title` that can cancel it. False when the job was cancelled
// (by the user, a closing tab or the closing host): what `read` made is then to be dropped.
// False without a document.
bool readDocument(ToolHost& host, PdfView& view, const QString& title,
                  const std::function<void(const IDocument&)>& read);

// The same as a job of the host that `from` belongs to (the first of its parents that is one).
// Outside a host (a panel on its own) `read` runs at once.
bool readDocument(QObject* from, PdfView& view, const QString& title,
                  const std::function<void(const IDocument&)>& read);

}  // namespace quorvel::desktop
