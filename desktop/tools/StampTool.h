// Tools that write onto every page of the open document and save the result as a new file:
// a diagonal translucent watermark, page numbers and Bates numbers. Each runs as a job of the
// host, off its thread.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class StampTool {
 public:
  explicit StampTool(ToolHost& host) : host_(host) {}

  void watermarkTo(const QString& text, const QString& outPath);
  void watermarkDialog();
  void pageNumbersTo(const QString& outPath);
  // Numbers from `start`, zero-padded to `digits`, after `prefix`.
  void batesStampTo(const QString& prefix, int start, int digits, const QString& outPath);
  void batesDialog();

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
