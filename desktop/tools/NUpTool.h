// N-up sheets: several pages of the open document on each sheet of a new file, which is opened.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class NUpTool {
 public:
  explicit NUpTool(ToolHost& host) : host_(host) {}

  void nUpTo(int cols, int rows, const QString& outPath);
  // Asks for the columns, the rows and the copy's path, then nUpTo.
  void nUpDialog();

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
