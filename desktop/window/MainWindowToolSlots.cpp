// The window's tool commands: each forwards to the tool unit that does the work. A unit is made
// on first use, takes the window as its host and keeps its state for the window's life.
#include "desktop/window/MainWindow.h"

// Local edits: redaction, replacement, stamps, signature image, N-up and merging.
#include "desktop/tools/MergeTool.h"
#include "desktop/tools/NUpTool.h"
#include "desktop/tools/RedactionTool.h"
#include "desktop/tools/ReplaceTool.h"
#include "desktop/tools/SignatureImageTool.h"
#include "desktop/tools/StampTool.h"

// Pages and copies: ranges and splits, insertion and cropping, page images, compare, XFDF,
// data extraction, text recognition.
#include "desktop/tools/CompareTool.h"
#include "desktop/tools/ExtractTool.h"
#include "desktop/tools/OcrTool.h"
#include "desktop/tools/PageEditTool.h"
#include "desktop/tools/PageImagesTool.h"
#include "desktop/tools/SplitTool.h"
#include "desktop/tools/XfdfTool.h"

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

// One unit per type, keyed by type_index in toolUnits. shared_ptr<void> keeps the deleter that
// make_shared<T> made, so the unit is destroyed as a T. The static_cast back to T* is sound
// because each key is only ever filled with that same type. Commands sharing a type share one
// unit, so state one leaves is seen by the next; for example, watermarkTo and batesDialog reach
// the same StampTool.
template <class T>
T& MainWindow::tool() {
  std::shared_ptr<void>& unit = toolUnits[std::type_index(typeid(T))];
  // The cast selects the ToolHost base as the constructor's argument.
  if (!unit) unit = std::make_shared<T>(static_cast<ToolHost&>(*this));
  return *static_cast<T*>(unit.get());
}

// Local edits.
void MainWindow::redactPii() { tool<RedactionTool>().redactPii(); }
// Where a command comes in two forms, the one with an output path takes it from the caller and the
// other takes none; both reach the same unit.
void MainWindow::redactPiiTo(const QString& outPath) { tool<RedactionTool>().redactPiiTo(outPath); }
void MainWindow::replaceTextTo(const QString& oldText, const QString& newText, const QString& outPath) {
  tool<ReplaceTool>().replaceTextTo(oldText, newText, outPath);
}
void MainWindow::replaceTextDialog() { tool<ReplaceTool>().replaceTextDialog(); }
void MainWindow::watermarkTo(const QString& text, const QString& outPath) { tool<StampTool>().watermarkTo(text, outPath); }
void MainWindow::watermarkDialog() { tool<StampTool>().watermarkDialog(); }
void MainWindow::pageNumbersTo(const QString& outPath) { tool<StampTool>().pageNumbersTo(outPath); }
// Prefix, start and digits pass unchanged; no range check happens here.
void MainWindow::batesStampTo(const QString& prefix, int start, int digits, const QString& outPath) {
  tool<StampTool>().batesStampTo(prefix, start, digits, outPath);
}
void MainWindow::batesDialog() { tool<StampTool>().batesDialog(); }
void MainWindow::signWithImageTo(const QString& imagePath, const QString& outPath, int page0) {
  tool<SignatureImageTool>().signWithImageTo(imagePath, outPath, page0);
}
void MainWindow::signWithImage() { tool<SignatureImageTool>().signWithImage(); }
// Columns and rows pass unchecked to the unit.
void MainWindow::nUpTo(int cols, int rows, const QString& outPath) { tool<NUpTool>().nUpTo(cols, rows, outPath); }
void MainWindow::nUpDialog() { tool<NUpTool>().nUpDialog(); }
void MainWindow::mergeWith(const QString& pdfPath) { tool<MergeTool>().mergeWith(pdfPath); }
void MainWindow::mergeWithDialog() { tool<MergeTool>().mergeWithDialog(); }
void MainWindow::mergeFolderDialog() { tool<MergeTool>().mergeFolderDialog(); }

// Pages and copies.
void MainWindow::saveRangeTo(const QString& path, int first0, int last0) {
  // Both page indices pass unchanged; their order and range are left to SplitTool.
  tool<SplitTool>().saveRangeTo(path, first0, last0);
}
void MainWindow::extractRangeDialog() { tool<SplitTool>().extractRangeDialog(); }
void MainWindow::splitByBookmarksTo(const QString& outDir) { tool<SplitTool>().splitByBookmarksTo(outDir); }
void MainWindow::splitByBookmarksDialog() { tool<SplitTool>().splitByBookmarksDialog(); }
void MainWindow::insertPageDialog() { tool<PageEditTool>().insertPageDialog(); }
bool MainWindow::insertPageWith(int kind, int where, const QString& imagePath) {
  // Like cropPageMargins, compareWith and compareToHtml, this returns the unit's result to the
  // caller unchanged.
  return tool<PageEditTool>().insertPageWith(kind, where, imagePath);
}
void MainWindow::cropPagesDialog() { tool<PageEditTool>().cropPagesDialog(); }
bool MainWindow::cropPageMargins(double left, double right, double top, double bottom, bool allPages) {
  return tool<PageEditTool>().cropPageMargins(left, right, top, bottom, allPages);
}
void MainWindow::pageImagesDialog() { tool<PageImagesTool>().pageImagesDialog(); }
bool MainWindow::compareWith(const QString& otherPath) { return tool<CompareTool>().compareWith(otherPath); }
void MainWindow::compareWithDialog() { tool<CompareTool>().compareWithDialog(); }
void MainWindow::showVisualDiff(const QString& otherPath) { tool<CompareTool>().showVisualDiff(otherPath); }
void MainWindow::compareVisualDialog() { tool<CompareTool>().compareVisualDialog(); }
bool MainWindow::compareToHtml(const QString& otherPath, const QString& htmlOut) {
  return tool<CompareTool>().compareToHtml(otherPath, htmlOut);
}
void MainWindow::exportAnnotationsXfdf() { tool<XfdfTool>().exportAnnotationsXfdf(); }
void MainWindow::importAnnotationsXfdf() { tool<XfdfTool>().importAnnotationsXfdf(); }
void MainWindow::importAnnotationsXfdfFrom(const QString& path) { tool<XfdfTool>().importAnnotationsXfdfFrom(path); }
void MainWindow::extractData() { tool<ExtractTool>().extractData(); }
void MainWindow::extractToCsv(const QString& csvPath) { tool<ExtractTool>().extractToCsv(csvPath); }
void MainWindow::ocrCurrentPage() { tool<OcrTool>().ocrCurrentPage(); }
void MainWindow::ocrSearchable() { tool<OcrTool>().ocrSearchable(); }
void MainWindow::ocrSearchableTo(const QString& outPath) { tool<OcrTool>().ocrSearchableTo(outPath); }
void MainWindow::showOcrResult(const QString& text, int lines, const QString& engine) {
  tool<OcrTool>().showOcrResult(text, lines, engine);
}
// A static reference bound to OcrTool's static, so setting the timeout through the window changes
// it for every OcrTool unit without creating one.
int& MainWindow::ocrPageTimeoutMs = OcrTool::pageTimeoutMs;

// Through the backend, and the AI dock.
void MainWindow::protectPdf() { tool<BackendToolSet>().protectPdf(); }
void MainWindow::protectPdfTo(const QString& outPath, const QString& password) {
  // The password passes to the unit as given.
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
// The four request fields are handed over unchanged.
void MainWindow::saveMyRequest(const QString& id, const QString& category, const QString& region,
                               const QString& status) {
  tool<RequestsTool>().saveMyRequest(id, category, region, status);
}
void MainWindow::myRequestsDialog(const QString& focusId) { tool<RequestsTool>().myRequestsDialog(focusId); }
void MainWindow::openMyRequestsForId(const QString& id) { tool<RequestsTool>().openMyRequestsForId(id); }
void MainWindow::showOffersDialog(const QString& id) { tool<RequestsTool>().showOffersDialog(id); }
// One AiDockTool serves questions, agent reports, translation and diff summaries.
void MainWindow::askAi(const QString& question) { tool<AiDockTool>().askAi(question); }
void MainWindow::agentReportTo(const QString& outPath) { tool<AiDockTool>().agentReportTo(outPath); }
void MainWindow::translateDocument(const QString& lang, const QString& savePath) {
  tool<AiDockTool>().translateDocument(lang, savePath);
}
void MainWindow::translateDialog() { tool<AiDockTool>().translateDialog(); }
void MainWindow::summarizeLastDiff() { tool<AiDockTool>().summarizeLastDiff(); }
// The search bar's button calls this with the field's text as it stands, empty included.
void MainWindow::semanticSearch(const QString& query) { tool<SemanticSearchTool>().semanticSearch(query); }

}  // namespace quorvel::desktop
