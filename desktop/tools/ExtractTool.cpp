/*
 * Finds entities such as those shown in the AI dock across the whole document and either shows
 * them there or writes them as CSV. entitiesOf is the shared first step for both. It reads every
 * page as a host job, joins the texts, runs the extractor and puts each value on one line. A
 * cancel ends both callers silently after the status message. A view without a document yields an
 * empty list rather than a cancel.
 */
#include "desktop/tools/ExtractTool.h"

#include <QList>

#include <optional>
#include <utility>
#include <vector>

#include "core/extract.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/common/lang.h"
#include "desktop/tools/BackendTools.h"
#include "desktop/tools/DocumentReading.h"
#include "desktop/tools/EntityCsv.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// The entities of every page, read as the batch reads them, as a job of the host; nothing
// when the user cancelled, and none without a document.
std::optional<std::vector<extract::Entity>> entitiesOf(ToolHost& host, PdfView& view) {
  std::vector<extract::Entity> found;
  if (!view.doc) return found;
  if (!readDocument(host, view, L("Извлечение данных…", "Extracting data…"), [&found](const IDocument& doc) {
        std::string text;
        const int n = doc.page_count();
        for (int p = 0; p < n; ++p) {
          // A newline between pages keeps the last word of one page from joining the first word of
          // the next.
          if (p > 0) text.push_back('\n');
          text += page_text(doc.extract_text(p));
        }
        found = extract::extract_entities(text);
        // Values are flattened here, so the panel and the CSV show the same one-line text.
        for (extract::Entity& e : found) e.value = oneLineValue(e.value);
      })) {
    // The job was cancelled. nullopt tells both callers to stop, unlike the empty list of a
    // document with nothing found.
    host.showStatus(cancelledText(0), 0);
    return std::nullopt;
  }
  return found;
}

}  // namespace

void ExtractTool::extractData() {
  PdfView* view = host.currentView();
  if (!view) return;
  const std::optional<std::vector<extract::Entity>> entities = entitiesOf(host, *view);
  if (!entities) return;
  AiPanel* panel = host.showAiPanel();
  // A missing panel ends the action after the entities were read, without a status message.
  if (!panel) return;
  QList<std::pair<QString, QString>> items;
  for (const extract::Entity& e : *entities)
    items.append({QString::fromStdString(e.label), QString::fromStdString(e.value)});
  panel->showExtracted(items);
  host.showStatus(L("Извлечено сущностей: %1", "Entities extracted: %1").arg(items.size()), 0);
}

void ExtractTool::extractToCsv(const QString& csvPath) {
  PdfView* view = host.currentView();
  if (!view || csvPath.isEmpty()) return;
  const std::optional<std::vector<extract::Entity>> entities = entitiesOf(host, *view);
  if (!entities) return;
  // An empty list still writes the header line, and the count then shows 0.
  if (!writeOutputFile(csvPath, entityCsv(*entities))) {
    host.showStatus(L("Не удалось записать: %1", "Could not write: %1").arg(csvPath), 0);
    return;
  }
  host.showStatus(
      L("Данные сохранены в CSV: %1 (%2)", "Data saved to CSV: %1 (%2)").arg(csvPath).arg(entities->size()), 0);
}

}  // namespace quorvel::desktop
