// Writing part of the open document to new files: one range of pages, or one file per
// top-level bookmark. The open document is not changed and nothing is opened.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class SplitTool {
 public:
  explicit SplitTool(ToolHost& host) : host(host) {}

  // Pages first0..last0 (zero-based) of the current document to `path`.
  void saveRangeTo(const QString& path, int first0, int last0);
  void extractRangeDialog();
  // One file per bookmark with a page, "NN_<title>.pdf" in `outDir`, each up to the next
  // bookmark's page.
  void splitByBookmarksTo(const QString& outDir);
  void splitByBookmarksDialog();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
