// The image objects of the shown page in a dialog: listed, inserted, replaced and deleted. The
// changes stay in the open document until the user saves.
#pragma once

namespace quorvel::desktop {

class ToolHost;

class PageImagesTool {
 public:
  explicit PageImagesTool(ToolHost& host) : host(host) {}

  void pageImagesDialog();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
