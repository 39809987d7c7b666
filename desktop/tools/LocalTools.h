// What the local document tools share: pixels in the form the engine takes, and the
// common ending of a tool that changes the open document and saves the result as a new file.
// Each tool announces its edits page by page through its host.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/engine.h"

namespace quorvel::desktop {

class JobControl;
class PdfView;
class ToolHost;

// The rows of `image` as straight-alpha BGRA, 4 bytes a pixel, top row first. The engine's
// image objects keep colour and alpha apart: premultiplied pixels would come out too dark
// wherever they are translucent. Empty for a null image.
std::vector<uint8_t> straightBgra(const QImage& image);

// How a write job ended: `written` is empty when it was cancelled before it began, else what
// the write gave; `view` is null when its tab closed meanwhile, which took its document, and
// what it could tell, along.
struct WriteOutcome {
  std::optional<bool> written;
  QPointer<PdfView> view;
  // The view's document, for the cause of a failure; null once the tab has gone.
  const IDocument* doc() const;
};

// Runs `write`, which writes new files from the view's document and cannot stop half-way, as
// a job behind the progress dialog, so that the window answers while a manual is written.
WriteOutcome runWriteJob(ToolHost& host, PdfView& view, const QString& title,
                         std::function<bool(IDocument& doc)> write);

// runWriteJob writing the view's document with its annotations to `path`.
WriteOutcome saveAsJob(ToolHost& host, PdfView& view, const QString& title, const QString& path);

// The current view when it holds a document (with at least one page when `needPages`), else
// null after the status bar asked the user to open a PDF first.
PdfView* documentViewOrAsk(ToolHost& host, bool needPages = false);

// The texts a tool ends with, already filled in.
struct ToolTexts {
  QString failed;      // nothing was changed
  QString saveFailed;  // changed, but the copy could not be written
  QString done;        // written; the copy is opened next
  bool partial = false;  // the done text tells of something left undone
};

// What the common ending shows once the save was tried where there was a change: the failure
// text, the save's failure text, or the done text and then the copy opened. finishLocalTool and
// runDocumentTool add the cause the document gives to either failure text.
void reportLocalTool(ToolHost& host, bool changed, bool saved, const QString& outPath, const ToolTexts& texts);

// The common ending: without a change the failure text; else the view's document (with its
// annotations) is saved to `outPath` and opened in a new tab. The open tab keeps the change
// whether or not the save worked.
void finishLocalTool(ToolHost& host, PdfView& view, bool changed, const QString& outPath,
                     const ToolTexts& texts);

// A tool over the whole document as a job of the host: `change` runs off the host's thread,
// changes the view's document and gives how much it changed (announcing each page it changed
// through the job); the changed document is then saved to `outPath` there too, and the common
// ending follows on the host's thread, `doneText` making the done text from the count. A
// count below the document's pages is an outcome with pages left unchanged, and says so. A
// cancel saves and opens nothing; what the change did to the open document before it stays.
void runDocumentTool(ToolHost& host, PdfView& view, const QString& title, const QString& outPath,
                     std::function<int(IDocument& doc, JobControl& job)> change, ToolTexts texts,
                     std::function<QString(int count)> doneText);

// The status text of a cancelled tool: how many pages of the open document it changed first.
QString cancelledText(int changedPages);

}  // namespace quorvel::desktop
