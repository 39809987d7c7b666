// The window as the host of its tools: what a tool asks of it, and nothing of the tools' own.
#include <QFileDialog>
#include <QDockWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStatusBar>

#include "desktop/ai/AiPanel.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/window/MainWindow.h"

namespace quorvel::desktop {

QString MainWindow::askSavePath(const QString& title, const QString& suggested, const QString& filter) {
  return QFileDialog::getSaveFileName(this, title, suggested, filter);
}

QString MainWindow::askOpenPath(const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

void MainWindow::showStatus(const QString& text, int timeoutMs) { statusBar()->showMessage(text, timeoutMs); }

void MainWindow::contentEdited(PdfView& view, int page) { view.pageContentEdited(page); }

// Shows `waiting` with no timeout, so it stays until the next message. `done` gets the reply and
// its whole body once it finishes, and is skipped if the window is destroyed first.
void MainWindow::postToBackend(const QNetworkRequest& request, const QByteArray& body, const QString& waiting,
                               std::function<void(QNetworkReply*, const QByteArray&)> done) {
  statusBar()->showMessage(waiting);
  QNetworkReply* reply = network->post(request, body);
  connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
    // Deletion waits for the event loop, so the reply stays valid while `done` runs.
    reply->deleteLater();
    done(reply, reply->readAll());
  });
}

// Null when the window has no assistant panel; otherwise its dock, if any, is brought forward.
AiPanel* MainWindow::showAiPanel() {
  if (!aiPanel) return nullptr;
  AiPanel* panel = aiPanel.get();
  if (aiDock) aiDock->raise();
  return panel;
}

}  // namespace quorvel::desktop
