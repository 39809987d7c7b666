// A tool host without the application's window, for testing a tool unit on its own: it holds
// one view that a test loads a file into, runs jobs with the real job runner (its progress
// dialogs parented to a plain hidden frame), keeps every status line and every result a tool
// asked it to open, and answers the path questions from queues the test fills. It has no
// network, backend, annotation store or AI panel.
#pragma once

#include <QFile>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/engine.h"
#include "desktop/common/JobRunner.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::test {

// A PDF file as the engine opens it, for reading what a tool wrote; null when it does not open.
inline std::unique_ptr<IDocument> openPdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = file.readAll();
  return make_engine(EngineKind::Pdfium)
      ->open(std::as_bytes(std::span<const char>(bytes.constData(), static_cast<size_t>(bytes.size()))), "");
}

class FakeToolHost : public desktop::ToolHost {
 public:
  FakeToolHost() : engine_(make_engine(EngineKind::Pdfium)), view_(new desktop::PdfView(&frame_)) {
    frame_.setCentralWidget(view_);
    runner_ = new desktop::JobRunner(&frame_);
  }
  ~FakeToolHost() override { runner_->stopAll(false); }

  // Opens `path` in the view, replacing what it held; false when it does not open.
  bool load(const QString& path) {
    std::unique_ptr<IDocument> doc = openPdf(path);
    if (!doc) return false;
    view_->setDocument(std::move(doc));
    return true;
  }
  desktop::PdfView& view() { return *view_; }

  // What the tools said and opened, in order.
  struct Opened {
    QString path;
    QString outcome;
    bool partial = false;
  };
  QStringList statuses;
  std::vector<Opened> opened;
  // The last status line, or empty.
  QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }

  // The answers to the path questions, taken in order; an empty queue answers as a cancel.
  std::deque<QString> savePaths;
  std::deque<QString> openPaths;
  // What was asked: the title, and for a save the name proposed.
  struct Asked {
    QString title;
    QString suggested;
  };
  std::vector<Asked> asked;

  desktop::PdfView* currentView() const override { return view_; }
  IPdfEngine* pdfEngine() override { return engine_.get(); }
  desktop::AnnotationStore* annotations() override { return nullptr; }
  desktop::JobRunner& jobs() override { return *runner_; }
  QWidget* dialogParent() override { return &frame_; }
  QString askSavePath(const QString& title, const QString& suggested, const QString&) override {
    asked.push_back({title, suggested});
    return next(savePaths);
  }
  QString askOpenPath(const QString& title, const QString&) override {
    asked.push_back({title, {}});
    return next(openPaths);
  }
  void showStatus(const QString& text, int = 0) override { statuses << text; }
  void openToolResult(const QString& path, const QString& outcome, bool partial = false) override {
    opened.push_back({path, outcome, partial});
  }
  void contentEdited(desktop::PdfView& view, int page) override { view.pageContentEdited(page); }
  QNetworkAccessManager* networkAccess() override { return nullptr; }
  desktop::BackendLink* backend() override { return nullptr; }
  void postToBackend(const QNetworkRequest&, const QByteArray&, const QString& waiting,
                     std::function<void(QNetworkReply*, const QByteArray&)>) override {
    statuses << waiting;
  }
  desktop::AiPanel* showAiPanel() override { return nullptr; }
  QString lastDiff() const override { return lastDiff_; }
  void setLastDiff(const QString& text) override { lastDiff_ = text; }

 private:
  static QString next(std::deque<QString>& queue) {
    if (queue.empty()) return {};
    QString value = std::move(queue.front());
    queue.pop_front();
    return value;
  }

  std::unique_ptr<IPdfEngine> engine_;
  QMainWindow frame_;
  desktop::PdfView* view_;
  desktop::JobRunner* runner_ = nullptr;
  QString lastDiff_;
};

}  // namespace quorvel::test
