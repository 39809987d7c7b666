/*
 * Forwards each AI command to the panel that the host shows, and does nothing when the host gives
 * no panel.
 */
#include "desktop/ai/AiDockTool.h"

#include <QInputDialog>
#include <QLineEdit>

#include "desktop/ai/AiPanel.h"
#include "desktop/common/lang.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

void AiDockTool::askAi(const QString& question) {
  if (AiPanel* panel = host.showAiPanel()) panel->ask(question);
}

void AiDockTool::agentReportTo(const QString& outPath) {
  if (AiPanel* panel = host.showAiPanel()) panel->generateReport(outPath);
}

void AiDockTool::translateDocument(const QString& lang, const QString& savePath) {
  // An empty language never reaches the host, so the dock is not even brought forward.
  if (lang.isEmpty()) return;
  if (AiPanel* panel = host.showAiPanel()) panel->translateDocument(lang, savePath);
}

void AiDockTool::translateDialog() {
  PdfView* view = host.currentView();
  // Runs only with a view that has a document loaded; Cancel or an empty answer ends it below.
  if (!view || !view->doc) return;
  bool ok = false;
  const QString lang = QInputDialog::getText(
      host.dialogParent(), L("Перевод документа", "Document translation"),
      L("Язык перевода (напр. английский, немецкий, китайский):", "Target language (e.g. English, German, Chinese):"),
      QLineEdit::Normal, QStringLiteral("английский"), &ok);
  if (!ok || lang.isEmpty()) return;
  // An empty save path makes the panel show the translation in its log.
  translateDocument(lang, QString());
}

void AiDockTool::summarizeLastDiff() {
  // The host's last compare goes in as text; the panel answers blank text with a no-changes
  // message.
  if (AiPanel* panel = host.showAiPanel()) panel->summarizeDiff(host.lastDiff());
}

}  // namespace quorvel::desktop
