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

// Through the backend: its tools, bookmarks, form designer, exports, purchase requests; and the
// AI dock's features.

namespace quorvel::desktop {

template <class T>
T& MainWindow::tool() {
  std::shared_ptr<void>& unit = toolUnits[std::type_index(typeid(T))];
  if (!unit) unit = std::make_shared<T>(static_cast<ToolHost&>(*this));
  return *static_cast<T*>(unit.get());
}

// Local edits.
void MainWindow::redactPii() { tool<RedactionTool>().redactPii(); }
void MainWindow::redactPiiTo(const QString& outPath) { tool<RedactionTool>().redactPiiTo(outPath); }
void MainWindow::replaceTextTo(const QString& oldText, const QString& newText, const QString& outPath) {
  tool<ReplaceTool>().replaceTextTo(oldText, newText, outPath);
}
void MainWindow::replaceTextDialog() { tool<ReplaceTool>().replaceTextDialog(); }
void MainWindow::watermarkTo(const QString& text, const QString& outPath) { tool<StampTool>().watermarkTo(text, outPath); }
void MainWindow::watermarkDialog() { tool<StampTool>().watermarkDialog(); }
void MainWindow::pageNumbersTo(const QString& outPath) { tool<StampTool>().pageNumbersTo(outPath); }
void MainWindow::batesStampTo(const QString& prefix, int start, int digits, const QString& outPath) {
  tool<StampTool>().batesStampTo(prefix, start, digits, outPath);
}
void MainWindow::batesDialog() { tool<StampTool>().batesDialog(); }
void MainWindow::signWithImageTo(const QString& imagePath, const QString& outPath, int page0) {
  tool<SignatureImageTool>().signWithImageTo(imagePath, outPath, page0);
}
void MainWindow::signWithImage() { tool<SignatureImageTool>().signWithImage(); }
void MainWindow::nUpTo(int cols, int rows, const QString& outPath) { tool<NUpTool>().nUpTo(cols, rows, outPath); }
void MainWindow::nUpDialog() { tool<NUpTool>().nUpDialog(); }
void MainWindow::mergeWith(const QString& pdfPath) { tool<MergeTool>().mergeWith(pdfPath); }
void MainWindow::mergeWithDialog() { tool<MergeTool>().mergeWithDialog(); }
void MainWindow::mergeFolderDialog() { tool<MergeTool>().mergeFolderDialog(); }

// Pages and copies.

// Through the backend, and the AI dock.

}  // namespace quorvel::desktop
