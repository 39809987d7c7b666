/*
 * Ranks the current view's pages against a query and lists the best ones in the AI dock.
 * semanticSearch chooses between embeddings and keyword ranking from the settings and the page
 * count. The embeddings path reads the page texts, then posts the resulting calls one at a time
 * through the host, gathering vectors in a shared PendingSearch. After checking that the view is
 * unchanged, it ranks the query vector (first) against one vector per page. A network error,
 * malformed vectors or a changed view falls back to keyword ranking; a cancelled read shows a
 * status line and no results.
 */
#include "desktop/ai/SemanticSearchTool.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSettings>

#include <memory>

#include "core/rank.h"
#include "desktop/ai/AiEmbeddings.h"
#include "desktop/ai/AiPanel.h"
#include "desktop/common/BackendLink.h"
#include "desktop/tools/DocumentReading.h"
#include "desktop/tools/LocalTools.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"

namespace quorvel::desktop {

namespace {

// Both ranking paths return at most this many pages.
constexpr size_t kResultPages = 12;
// Every page is read off the window's thread, through the text search keeps.
const QString kReadingTitle = QStringLiteral("Поиск по смыслу…");

// Pages become 1-based for the dock: r.page 0 is listed as 1.
QList<std::pair<int, QString>> resultList(const std::vector<search::RankedPage>& ranked) {
  QList<std::pair<int, QString>> out;
  for (const search::RankedPage& r : ranked) out.append({r.page + 1, QString::fromStdString(r.snippet)});
  return out;
}

// One search's state while its requests are out; Gemini's batches arrive one after another.
struct PendingSearch {
  QString query;
  QString mode;
  int pages = 0;
  // The view that asked: vectors of its pages fit no other document.
  QPointer<PdfView> view;
  // The calls, in order; `next` indexes the next one to post, and `vectors` gathers their results
  // in the same order.
  QList<ai::EmbeddingCall> calls;
  int next = 0;
  std::vector<std::vector<float>> vectors;
};

}  // namespace

void SemanticSearchTool::semanticSearch(const QString& query) {
  PdfView* view = host.currentView();
  if (!view || !view->doc || query.trimmed().isEmpty()) return;
  QSettings st;
  const QString provider = st.value(QStringLiteral("ai/provider"), QStringLiteral("stub")).toString();
  const QString key = st.value(QStringLiteral("ai/api_key")).toString();
  const QString base = st.value(QStringLiteral("ai/base_url")).toString();
  // A document over the page limit goes straight to keywords, before the provider is considered.
  if (view->doc->page_count() > ai::kEmbeddingPageLimit) {
    semanticSearchLexical(query);
    return;
  }
  const ai::EmbeddingTarget target = ai::embeddingTarget(provider, key, base);
  // An empty mode means the settings allow no embeddings.
  if (target.mode.isEmpty()) semanticSearchLexical(query);
  else semanticSearchEmbeddings(query, target.mode, target.base, key);
}

void SemanticSearchTool::semanticSearchEmbeddings(const QString& query, const QString& mode, const QString& baseUrl,
                                                  const QString& apiKey) {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  QSettings st;
  const ai::EmbeddingSettings settings{st.value(QStringLiteral("ai/provider")).toString(), apiKey,
                                       st.value(QStringLiteral("ai/embed_model")).toString()};
  // Shared so that each reply handler keeps the state alive after this method returns.
  auto pending = std::make_shared<PendingSearch>();
  pending->query = query;
  pending->mode = mode;
  pending->pages = view->doc->page_count();
  pending->view = view;
  QStringList texts;
  // False means the read was cancelled: a status line, and no fallback search.
  if (!readDocument(host.dialogParent(), *view, kReadingTitle,
                    [&](const IDocument& doc) { texts = ai::embeddingTexts(doc, query); })) {
    host.showStatus(cancelledText(0));
    return;
  }
  pending->calls = ai::embeddingCalls(mode, baseUrl, settings, texts, backendUrl(QStringLiteral("/ai/embeddings")));
  // With no calls to make, nothing is shown at all.
  if (pending->calls.isEmpty()) return;

  // Posts the next call; its handler posts the one after it, or ranks once all have answered.
  auto postNext = std::make_shared<std::function<void()>>();
  *postNext = [this, pending, weakNext = std::weak_ptr<std::function<void()>>(postNext)] {
    // Incremented before posting, so the handler's check below sees how many calls have been sent.
    const ai::EmbeddingCall& c = pending->calls[pending->next++];
    host.postToBackend(
        c.request, c.body, QStringLiteral("Поиск по смыслу (эмбеддинги)…"),
        [this, pending, expected = c.count, next = weakNext.lock()](QNetworkReply* reply, const QByteArray& body) {
          // A failed request says so in the status line; malformed vectors below fall back without
          // a word.
          if (reply->error() != QNetworkReply::NoError) {
            host.showStatus(QStringLiteral("Эмбеддинги недоступны — поиск по ключевым словам"));
            semanticSearchLexical(pending->query);
            return;
          }
          const auto vectors = ai::embeddingVectors(pending->mode, body, expected);
          if (!vectors) {
            semanticSearchLexical(pending->query);
            return;
          }
          pending->vectors.insert(pending->vectors.end(), vectors->begin(), vectors->end());
          // Only one request is out at a time; the handler posts the following one.
          if (pending->next < pending->calls.size()) {
            (*next)();
            return;
          }
          // Another tab, or the same one after a page edit: its pages are not the
          // ones these vectors describe.
          PdfView* now = host.currentView();
          // A 30-page document needs 31 vectors: the query's, then one per page.
          if (!pending->view || pending->view != now || !now->doc || now->doc->page_count() != pending->pages ||
              pending->vectors.size() != size_t(pending->pages) + 1) {
            semanticSearchLexical(pending->query);
            return;
          }
          // Moved out rather than copied, since the pending state is no longer needed.
          std::vector<float> queryVector = std::move(pending->vectors.front());
          std::vector<std::vector<float>> pageVectors(std::make_move_iterator(pending->vectors.begin() + 1),
                                                      std::make_move_iterator(pending->vectors.end()));
          finishEmbeddingRank(pending->query, std::move(queryVector), std::move(pageVectors));
        });
  };
  (*postNext)();
}

void SemanticSearchTool::finishEmbeddingRank(const QString& query, std::vector<float> queryVector,
                                             std::vector<std::vector<float>> pageVectors) {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  // Ranks against the view current at this moment, which the handler has already checked.
  const std::vector<search::RankedPage> ranked =
      search::rank_by_vectors(*view->doc, queryVector, pageVectors, kResultPages);
  // No ranking from the vectors falls back to keywords rather than showing an empty list.
  if (ranked.empty()) {
    semanticSearchLexical(query);
    return;
  }
  host.showStatus(QStringLiteral("Поиск по смыслу: эмбеддинги"));
  if (AiPanel* panel = host.showAiPanel()) panel->showRanked(query, resultList(ranked));
}

void SemanticSearchTool::semanticSearchLexical(const QString& query) {
  PdfView* view = host.currentView();
  if (!view || !view->doc) return;
  const QByteArray q = query.toUtf8();
  std::vector<search::RankedPage> ranked;
  if (!readDocument(host.dialogParent(), *view, kReadingTitle, [&](const IDocument& doc) {
        // `q` outlives the callback, so the string_view stays valid while the pages are read.
        ranked = search::rank_pages(doc, std::string_view(q.constData(), size_t(q.size())), kResultPages);
      })) {
    host.showStatus(cancelledText(0));
    return;
  }
  // A keyword ranking is shown even when it is empty; there is nothing further to fall back to.
  if (AiPanel* panel = host.showAiPanel()) panel->showRanked(query, resultList(ranked));
}

}  // namespace quorvel::desktop
