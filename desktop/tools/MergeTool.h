// Merging: another PDF appended to the open document, or a folder of PDFs into a new file.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class MergeTool {
 public:
  explicit MergeTool(ToolHost& host) : host_(host) {}

  // The pages of `pdfPath` after those of the open document; the file on disk stays as it is.
  void mergeWith(const QString& pdfPath);
  void mergeWithDialog();
  // Asks for a folder and the merged file's path; the file written is opened (FolderMerge.h).
  void mergeFolderDialog();

 private:
  ToolHost& host_;
};

}  // namespace quorvel::desktop
