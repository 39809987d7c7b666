// Ranking the current document's pages against a query: by embedding vectors from the
// provider or the backend when the settings allow it, else by keywords. The result is a list
// of page links in the AI dock. The pages are read as a job of the host, off the window's
// thread.
#pragma once

#include <QString>

#include <vector>

namespace quorvel::desktop {

class ToolHost;

class SemanticSearchTool {
 public:
  explicit SemanticSearchTool(ToolHost& host) : host(host) {}

  void semanticSearch(const QString& query);

 private:
  void semanticSearchEmbeddings(const QString& query, const QString& mode, const QString& baseUrl,
                                const QString& apiKey);
  void finishEmbeddingRank(const QString& query, std::vector<float> queryVector,
                           std::vector<std::vector<float>> pageVectors);
  void semanticSearchLexical(const QString& query);

  ToolHost& host;
};

}  // namespace quorvel::desktop
