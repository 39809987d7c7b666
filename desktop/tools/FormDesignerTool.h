// The form designer: a table of new text fields and check boxes that the backend adds to a
// copy of the document, which then opens in a tab of its own.
#pragma once

namespace quorvel::desktop {

class ToolHost;

class FormDesignerTool {
 public:
  explicit FormDesignerTool(ToolHost& host) : host(host) {}

  void formDesignerDialog();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
