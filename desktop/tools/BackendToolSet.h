// The tools that the backend does: protection, certificate signature, sanitising, optimising,
// table extraction and document properties. Each sends a copy of the current document and
// writes what comes back; the open document is never changed.
#pragma once

#include <QString>

namespace quorvel::desktop {

class ToolHost;

class BackendToolSet {
 public:
  explicit BackendToolSet(ToolHost& host) : host(host) {}

  // Each dialog asks for its values and a path, then calls the worker after it.
  void protectPdf();
  void protectPdfTo(const QString& outPath, const QString& password);
  void signWithCert();
  void signWithCertTo(const QString& pfxPath, const QString& passphrase, const QString& outPath);
  void sanitizePdf();
  void sanitizePdfTo(const QString& outPath);
  void optimizePdfDialog();
  void extractTablesCsv();
  void documentPropertiesDialog();

 private:
  ToolHost& host;
};

}  // namespace quorvel::desktop
