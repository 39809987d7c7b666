// The window's tool commands: each forwards to the tool unit that does the work. A unit is made
// on first use, takes the window as its host and keeps its state for the window's life.
#include "desktop/window/MainWindow.h"

// Local edits: redaction, replacement, stamps, signature image, N-up and merging.

// Pages and copies: ranges and splits, insertion and cropping, page images, compare, XFDF,
// data extraction, text recognition.

// Through the backend: its tools, bookmarks, form designer, exports, purchase requests; and the
// AI dock's features.
#include "desktop/ai/AiDockTool.h"
#include "desktop/ai/SemanticSearchTool.h"
#include "desktop/tools/BackendToolSet.h"
#include "desktop/tools/BookmarkEditorTool.h"
#include "desktop/tools/ExportTool.h"
#include "desktop/tools/FormDesignerTool.h"
#include "desktop/tools/RequestsTool.h"

namespace quorvel::desktop {

template <class T>
T& MainWindow::tool() {
  std::shared_ptr<void>& unit = toolUnits[std::type_index(typeid(T))];
  if (!unit) unit = std::make_shared<T>(static_cast<ToolHost&>(*this));
  return *static_cast<T*>(unit.get());
}

// Local edits.

// Pages and copies.

// Through the backend, and the AI dock.
void MainWindow::protectPdf() { tool<BackendToolSet>().protectPdf(); }
void MainWindow::protectPdfTo(const QString& outPath, const QString& password) {
  tool<BackendToolSet>().protectPdfTo(outPath, password);
}
void MainWindow::signWithCert() { tool<BackendToolSet>().signWithCert(); }
void MainWindow::signWithCertTo(const QString& pfxPath, const QString& passphrase, const QString& outPath) {
  tool<BackendToolSet>().signWithCertTo(pfxPath, passphrase, outPath);
}
void MainWindow::sanitizePdf() { tool<BackendToolSet>().sanitizePdf(); }
void MainWindow::sanitizePdfTo(const QString& outPath) { tool<BackendToolSet>().sanitizePdfTo(outPath); }
void MainWindow::optimizePdfDialog() { tool<BackendToolSet>().optimizePdfDialog(); }
void MainWindow::extractTablesCsv() { tool<BackendToolSet>().extractTablesCsv(); }
void MainWindow::documentPropertiesDialog() { tool<BackendToolSet>().documentPropertiesDialog(); }
void MainWindow::editBookmarksDialog() { tool<BookmarkEditorTool>().editBookmarksDialog(); }
void MainWindow::formDesignerDialog() { tool<FormDesignerTool>().formDesignerDialog(); }
void MainWindow::exportContentDialog() { tool<ExportTool>().exportContentDialog(); }
void MainWindow::exportTextTo(const QString& path) { tool<ExportTool>().exportTextTo(path); }
void MainWindow::exportHtmlTo(const QString& path, bool wordCompatible) {
  tool<ExportTool>().exportHtmlTo(path, wordCompatible);
}
void MainWindow::exportDocxTo(const QString& outPath) { tool<ExportTool>().exportDocxTo(outPath); }
void MainWindow::sendAsRequestDialog() { tool<RequestsTool>().sendAsRequestDialog(); }
void MainWindow::saveMyRequest(const QString& id, const QString& category, const QString& region,
                               const QString& status) {
  tool<RequestsTool>().saveMyRequest(id, category, region, status);
}
void MainWindow::myRequestsDialog(const QString& focusId) { tool<RequestsTool>().myRequestsDialog(focusId); }
void MainWindow::openMyRequestsForId(const QString& id) { tool<RequestsTool>().openMyRequestsForId(id); }
void MainWindow::showOffersDialog(const QString& id) { tool<RequestsTool>().showOffersDialog(id); }
void MainWindow::askAi(const QString& question) { tool<AiDockTool>().askAi(question); }
void MainWindow::agentReportTo(const QString& outPath) { tool<AiDockTool>().agentReportTo(outPath); }
void MainWindow::translateDocument(const QString& lang, const QString& savePath) {
  tool<AiDockTool>().translateDocument(lang, savePath);
}
void MainWindow::translateDialog() { tool<AiDockTool>().translateDialog(); }
void MainWindow::summarizeLastDiff() { tool<AiDockTool>().summarizeLastDiff(); }
void MainWindow::semanticSearch(const QString& query) { tool<SemanticSearchTool>().semanticSearch(query); }

}  // namespace quorvel::desktop
