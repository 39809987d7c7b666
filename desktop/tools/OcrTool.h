// Recognising text: the current page to the clipboard (companion program or backend), and a
// searchable copy with an invisible text layer (companion program only), made as a job of the
// host.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class OcrTool {
 public:
  explicit OcrTool(ToolHost& host) : host(host) {}

  void ocrCurrentPage();
  void ocrSearchable();
  void ocrSearchableTo(const QString& outPath);
  // The recognised text to the clipboard, and its line count and engine to the status.
  void showOcrResult(const QString& text, int lines, const QString& engine);

  // How long a page of the text layer waits for the program; tests shorten it.
  static int pageTimeoutMs;

 private:
  ToolHost& host;
  // A second run would wait for the first and then recognise the layered pages again.
  bool layerRunning = false;
};

}  // namespace quorvel::desktop
