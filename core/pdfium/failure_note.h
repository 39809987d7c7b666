// The cause of a failed document operation, gathered where the failure happens (deep in the qpdf
// bridge, a write, a check) and handed to the document whose operation ran on that thread.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "core/engine.h"

namespace quorvel::pdfium {

class PdfiumDocument;

// Notes the cause for the operation running on this thread; the first cause noted stands, as
// what fails later usually fails because of it.
void note_failure(Failure::Kind kind, std::string detail = {}, int page = -1);
// The cause an exception carries: qpdf's damage and encryption errors, system errors by errno,
// memory; anything else is Other with its text.
void note_failure(const std::exception& e);
Failure failure_of(const std::exception& e);
// Why PDFium would not load a file (FPDF_GetLastError), noted.
void note_load_failure();
// Drops what was noted by a step that a second way then made good.
void forget_failure();

// Writes a result file through the safe write, noting the errno when it fails.
bool write_noted(const std::string& path, std::span<const uint8_t> bytes);

// Held for the time of one public operation of a document: the outermost scope on a thread
// starts with nothing noted and gives the document what was noted when it ends.
class FailureScope {
 public:
  explicit FailureScope(const PdfiumDocument& doc);
  ~FailureScope();
  FailureScope(const FailureScope&) = delete;
  FailureScope& operator=(const FailureScope&) = delete;

 private:
  const PdfiumDocument& doc_;
  bool outer_;
};

}  // namespace quorvel::pdfium
