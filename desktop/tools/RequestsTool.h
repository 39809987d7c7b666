// Purchase requests: the document and a small form go to the backend, the accepted request is
// kept in the journal, and the journal's dialogs follow statuses and suppliers' offers.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class RequestsTool {
 public:
  explicit RequestsTool(ToolHost& host) : host(host) {}

  void sendAsRequestDialog();
  void saveMyRequest(const QString& id, const QString& category, const QString& region, const QString& status);
  // The two journal dialogs return when the My requests dialog is closed; the offers dialog
  // stays open by itself.
  void myRequestsDialog(const QString& focusId);
  void openMyRequestsForId(const QString& id);
  void showOffersDialog(const QString& id);

 private:
  // Hands a backend address from a reply to the desktop when it is http or https.
  void openRequestAddress(const QString& address);

  ToolHost& host;
};

}  // namespace quorvel::desktop
