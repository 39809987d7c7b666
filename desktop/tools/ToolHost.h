// What a document tool needs of the window that runs it. Each tool is a unit of its own that
// takes a host and holds its own state; the window is one host, a test's fake is another, so a
// tool is built and tested without a window. Nothing here includes a window header.
#pragma once

#include <QString>

#include <functional>

class QByteArray;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;
class QWidget;

namespace quorvel {
class IPdfEngine;
}

namespace quorvel::desktop {

class AiPanel;
class AnnotationStore;
class BackendLink;
class JobRunner;
class PdfView;

class ToolHost {
 public:
  virtual ~ToolHost() = default;

  // The current tab's view, or null.
  virtual PdfView* currentView() const = 0;
  // The engine that opens other documents (compare, merge, OCR).
  virtual IPdfEngine* pdfEngine() = 0;
  // The store of annotations, or null.
  virtual AnnotationStore* annotations() = 0;
  // Long work off the window's thread, with progress and Cancel.
  virtual JobRunner& jobs() = 0;
  // Parent of the tool's dialogs; also the object whose life bounds callbacks of replies.
  virtual QWidget* dialogParent() = 0;

  // A path to write, or empty when the user cancelled; `suggested` is the proposed name.
  virtual QString askSavePath(const QString& title, const QString& suggested, const QString& filter) = 0;
  // A file to read, or empty when the user cancelled.
  virtual QString askOpenPath(const QString& title, const QString& filter) = 0;

  // A line in the status bar; 0 keeps it until the next one.
  virtual void showStatus(const QString& text, int timeoutMs = 0) = 0;
  // Opens a copy a tool wrote and leaves the tool's `outcome` in sight; a `partial` outcome
  // also stays in a message until the user closes it.
  virtual void openToolResult(const QString& path, const QString& outcome, bool partial = false) = 0;
  // The one path by which a tool announces that it changed the content of a page of `view`
  // (not its page list): the view reads the page again, repaints, and the thumbnails follow.
  virtual void contentEdited(PdfView& view, int page) = 0;

  // The window's one network access manager; requests for the backend wait until it answers.
  virtual QNetworkAccessManager* networkAccess() = 0;
  // The backend this window started, or null.
  virtual BackendLink* backend() = 0;
  // Shows `waiting`, posts, and hands the finished reply and its body to `done`, which runs
  // only while the host lives.
  virtual void postToBackend(const QNetworkRequest& request, const QByteArray& body, const QString& waiting,
                             std::function<void(QNetworkReply*, const QByteArray&)> done) = 0;

  // The AI dock's panel, built if it was not, with its dock raised into sight; null where the
  // host has none.
  virtual AiPanel* showAiPanel() = 0;
  // The change text of the last compare, which the AI dock summarises; empty before one ran.
  virtual QString lastDiff() const = 0;
  virtual void setLastDiff(const QString& text) = 0;
};

}  // namespace quorvel::desktop
