// Inserting a page and cropping pages of the open document. The changes stay in the open
// document until the user saves; a change of content goes through the host, a change of pages
// through the view's page operations.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class PageEditTool {
 public:
  explicit PageEditTool(ToolHost& host) : host(host) {}

  // Each dialog asks for its values and calls the worker after it.
  void insertPageDialog();
  // A page of pagetools::InsertKind at pagetools::InsertWhere, sized from the shown page.
  bool insertPageWith(int kind, int where, const QString& imagePath);
  void cropPagesDialog();
  // Margins in points from the shown page's edges, for it alone or for every page.
  bool cropPageMargins(double left, double right, double top, double bottom, bool allPages);

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
