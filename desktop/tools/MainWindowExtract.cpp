// Requisites and contacts found by pattern in the document's text, read as a job of the window:
// a table in the AI dock or a CSV file.
#include <QDockWidget>
#include <QStatusBar>

#include <optional>
#include <utility>
#include <vector>

#include "core/extract.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/DocumentReading.h"
#include "desktop/tools/EntityCsv.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/window/MainWindow.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// The entities of every page, read as the batch reads them, as a job of the window; nothing
// when the user cancelled, and none without a document.
std::optional<std::vector<extract::Entity>> entitiesOf(MainWindow& window, PdfView& view) {
  std::vector<extract::Entity> found;
  if (!view.doc) return found;
  if (!readDocument(&window, view, L("Извлечение данных…", "Extracting data…"), [&found](const IDocument& doc) {
        std::string text;
        const int n = doc.page_count();
        for (int p = 0; p < n; ++p) {
          if (p > 0) text.push_back('\n');
          text += page_text(doc.extract_text(p));
        }
        found = extract::extract_entities(text);
        for (extract::Entity& e : found) e.value = oneLineValue(e.value);
      })) {
    window.statusBar()->showMessage(cancelledText(0), 0);
    return std::nullopt;
  }
  return found;
}

}  // namespace

std::string oneLineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\n' && c != '\r') {
      out.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    // A number broken after its hyphen reads on as one; words broken by a line end keep a space.
    if (!out.empty() && out.back() != '-' && out.back() != ' ') out.push_back(' ');
  }
  return out;
}

QByteArray entityCsv(const std::vector<extract::Entity>& entities) {
  QByteArray csv = "kind,value\n";
  for (const extract::Entity& e : entities) {
    std::string value = oneLineValue(e.value);
    for (size_t at = value.find('"'); at != std::string::npos; at = value.find('"', at + 2)) value.insert(at, 1, '"');
    csv += QByteArray::fromStdString(e.label + ",\"" + value + "\"\n");
  }
  return csv;
}

void MainWindow::extractData() {
  PdfView* view = currentView();
  if (!view || !aiPanel) return;
  const std::optional<std::vector<extract::Entity>> entities = entitiesOf(*this, *view);
  if (!entities) return;
  QList<std::pair<QString, QString>> items;
  for (const extract::Entity& e : *entities)
    items.append({QString::fromStdString(e.label), QString::fromStdString(e.value)});
  if (aiDock) aiDock->raise();
  aiPanel->showExtracted(items);
  statusBar()->showMessage(L("Извлечено сущностей: %1", "Entities extracted: %1").arg(items.size()), 0);
}

void MainWindow::extractToCsv(const QString& csvPath) {
  PdfView* view = currentView();
  if (!view || csvPath.isEmpty()) return;
  const std::optional<std::vector<extract::Entity>> entities = entitiesOf(*this, *view);
  if (!entities) return;
  if (!writeOutputFile(csvPath, entityCsv(*entities))) {
    statusBar()->showMessage(L("Не удалось записать: %1", "Could not write: %1").arg(csvPath), 0);
    return;
  }
  statusBar()->showMessage(
      L("Данные сохранены в CSV: %1 (%2)", "Data saved to CSV: %1 (%2)").arg(csvPath).arg(entities->size()), 0);
}

}  // namespace quorvel::desktop
