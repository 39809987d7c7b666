// The commands that route into the AI dock: a question about the document, the report, the
// translation and a summary of the last compare. A dock the user has closed stays closed;
// each only brings it to the front of its tabs.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class AiDockTool {
 public:
  explicit AiDockTool(ToolHost& host) : host(host) {}

  void askAi(const QString& question);
  void agentReportTo(const QString& outPath);
  void translateDocument(const QString& lang, const QString& savePath);
  void translateDialog();
  void summarizeLastDiff();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
