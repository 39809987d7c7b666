// The bookmark editor: the outline as an editable tree, written by the backend into a copy.
#pragma once

namespace quorvel::desktop {

class ToolHost;

class BookmarkEditorTool {
 public:
  explicit BookmarkEditorTool(ToolHost& host) : host(host) {}

  void editBookmarksDialog();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
