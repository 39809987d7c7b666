// Text replaced throughout the open document, as a job of the host, into a saved and opened
// copy.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class ReplaceTool {
 public:
  explicit ReplaceTool(ToolHost& host) : host_(host) {}

  void replaceTextTo(const QString& oldText, const QString& newText, const QString& outPath);
  // Asks for the text, its replacement and the copy's path, then replaceTextTo.
  void replaceTextDialog();

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
