// The current tab's annotations to and from XFDF files; the PDF itself is not touched.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class XfdfTool {
 public:
  explicit XfdfTool(ToolHost& host) : host(host) {}

  void exportAnnotationsXfdf();
  void importAnnotationsXfdf();
  // The import once the file is chosen; runs as a job of the host.
  void importAnnotationsXfdfFrom(const QString& path);

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
