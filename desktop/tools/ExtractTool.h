// Requisites and contacts found by pattern in the document's text, read as a job of the host:
// a table in the AI dock or a CSV file.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class ExtractTool {
 public:
  explicit ExtractTool(ToolHost& host) : host(host) {}

  void extractData();
  void extractToCsv(const QString& csvPath);

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
