/*
 * Keeps, per thread, the first cause of a failed document operation and hands it to the document
 * when that operation's outermost FailureScope ends. note_failure fills a thread-local Failure
 * only while it is empty. failure_of turns qpdf, system, allocation and other exceptions into a
 * kind and detail, and note_load_failure does the same for PDFium's last load error. Scopes nest
 * through a depth counter, and only the outermost one clears the slot and hands it over.
 */
#include "core/pdfium/failure_note.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <cerrno>
#include <new>
#include <system_error>

#include "core/pdfium/pdfium_document.h"
#include "core/safe_write.h"

namespace quorvel::pdfium {

namespace {

thread_local Failure t_noted;
// Count of FailureScopes alive on this thread; a scope is the outer one only when it finds this at
// zero.
thread_local int t_depth = 0;

}  // namespace

void note_failure(Failure::Kind kind, std::string detail, int page) {
  // A cause already noted is kept, and later ones are dropped until the slot is cleared.
  if (!t_noted.empty()) return;
  t_noted.kind = kind;
  t_noted.detail = std::move(detail);
  t_noted.page = page;
}

Failure failure_of(const std::exception& e) {
  if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) {
    const std::string& object = q->getObject();
    std::string detail = q->getMessageDetail().empty() ? std::string(q->what()) : q->getMessageDetail();
    // The object that failed is put first, as "object: detail"; without message detail, what() is
    // the detail.
    if (!object.empty()) detail = object + ": " + detail;
    switch (q->getErrorCode()) {
      case qpdf_e_password:
        return {Failure::Kind::Encryption, std::move(detail)};
      case qpdf_e_unsupported:
        // qpdf's unsupported features are, in what it reads, its encryption handlers.
        if (object.find("encrypt") != std::string::npos || detail.find("encrypt") != std::string::npos)
          return {Failure::Kind::Encryption, std::move(detail)};
        return {Failure::Kind::Damaged, std::move(detail)};
      case qpdf_e_system:
        return {Failure::Kind::Other, std::move(detail)};
      default:
        return {Failure::Kind::Damaged, std::move(detail)};
    }
  }
  // Both system-error types are classified by errno through write_failure, the same path a failed
  // write takes.
  if (const auto* s = dynamic_cast<const QPDFSystemError*>(&e)) return write_failure(s->getErrno());
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    // Only these two categories hold errno values; any other keeps its message as Other.
    if (s->code().category() == std::generic_category() || s->code().category() == std::system_category())
      return write_failure(s->code().value());
    return {Failure::Kind::Other, s->what()};
  }
  if (dynamic_cast<const std::bad_alloc*>(&e)) return {Failure::Kind::Other, "out of memory"};
  return {Failure::Kind::Other, e.what()};
}

void note_failure(const std::exception& e) {
  Failure f = failure_of(e);
  note_failure(f.kind, std::move(f.detail), f.page);
}

void note_load_failure() {
  switch (FPDF_GetLastError()) {
    case QV_FPDF_ERR_PASSWORD:
      note_failure(Failure::Kind::Encryption, "a password is needed");
      break;
    case QV_FPDF_ERR_SECURITY:
      note_failure(Failure::Kind::Encryption, "unsupported security handler");
      break;
    case QV_FPDF_ERR_FORMAT:
      note_failure(Failure::Kind::Damaged, "not a readable PDF");
      break;
    default:
      note_failure(Failure::Kind::Other);
      break;
  }
}

void forget_failure() { t_noted = {}; }

bool write_noted(const std::string& path, std::span<const uint8_t> bytes) {
  int err = 0;
  // write_file_atomically fills err only when it fails; success notes nothing.
  if (write_file_atomically(path, bytes, &err)) return true;
  Failure f = write_failure(err);
  note_failure(f.kind, std::move(f.detail));
  return false;
}

// The post-increment tests the depth from before this scope, so only the first scope on the thread
// sees zero and clears what earlier operations left.
FailureScope::FailureScope(const PdfiumDocument& doc) : doc_(doc), outer_(t_depth++ == 0) {
  if (outer_) t_noted = {};
}

FailureScope::~FailureScope() {
  // The depth drops even when nothing is handed over, so the next operation's scope is outer
  // again.
  --t_depth;
  if (!outer_ || t_noted.empty()) return;
  doc_.keep_failure(std::move(t_noted));
  t_noted = {};
}

}  // namespace quorvel::pdfium
