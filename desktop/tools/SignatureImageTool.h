// A signature picture placed on a page of the open document, saved as a copy and opened.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class SignatureImageTool {
 public:
  explicit SignatureImageTool(ToolHost& host) : host_(host) {}

  // The picture goes to the lower right corner of page `page0` (the first page when out of
  // range), a third of the page wide.
  void signWithImageTo(const QString& imagePath, const QString& outPath, int page0);
  // Asks for the picture and the copy's path; signs the current page.
  void signWithImage();

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
