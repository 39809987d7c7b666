// Comparing the open document with another version: a report in the AI dock, the side-by-side
// dialog and a stand-alone HTML file. The other version is read and both are diffed as a job of
// the host, off its thread; every compare keeps the change text of the diff it made as the
// host's last diff, and one that made none leaves nothing to sum up.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class CompareTool {
 public:
  explicit CompareTool(ToolHost& host) : host(host) {}

  // The workers tell whether the compare got as far as the diff.
  bool compareWith(const QString& otherPath);
  void compareWithDialog();
  void showVisualDiff(const QString& otherPath);
  void compareVisualDialog();
  bool compareToHtml(const QString& otherPath, const QString& htmlOut);

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
