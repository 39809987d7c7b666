// Blacking out personal data found by pattern, page by page, into a saved and opened copy, as a
// job of the host.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class RedactionTool {
 public:
  explicit RedactionTool(ToolHost& host) : host_(host) {}

  // Asks where to write the copy, then redactPiiTo.
  void redactPii();
  void redactPiiTo(const QString& outPath);

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
