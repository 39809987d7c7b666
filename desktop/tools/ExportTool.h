// The document's text as plain text, HTML, Word-compatible HTML (made here) or a Word
// document (made by the backend from the page texts; no PDF leaves the program). The page
// texts are read as a job of the host, off the window's thread.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class ExportTool {
 public:
  explicit ExportTool(ToolHost& host) : host(host) {}

  // Asks for a path and exports in the form its ending names.
  void exportContentDialog();
  void exportTextTo(const QString& path);
  void exportHtmlTo(const QString& path, bool wordCompatible);
  void exportDocxTo(const QString& outPath);

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
