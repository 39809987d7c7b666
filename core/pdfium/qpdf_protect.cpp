// The protection of core/pdf_check.h: a copy that went to another program unlocked gets its
// document's encryption back before it is written anywhere.
#include "core/pdf_check.h"

#include <qpdf/QPDF.hh>

#include "core/pdfium/qpdf_internal.h"

namespace quorvel::pdfcheck {

namespace {

// Gives an unlocked copy back a model file's encryption: write_like opens the model with the
// password, writes the copy through qpdf_bridge::write with it, and keeps the result only when it
// reopens encrypted with that password matched and passes key_length_disputed and
// contents_read_back. protect_like does this for a given copy; protection_model does it for an
// empty document, so its output carries the original's encryption but none of its pages.
const char* chars(std::span<const std::byte> pdf) { return reinterpret_cast<const char*>(pdf.data()); }

// Writes `q` with `model`'s encryption and reads the result back with `password`.
bool write_like(QPDF& q, std::span<const std::byte> model, std::string_view password, qpdf_bridge::Bytes& result) {
  QPDF m;
  qpdf_bridge::open(m, chars(model), model.size(), password);
  // A model without encryption has nothing to copy, so nothing is written.
  if (!m.isEncrypted()) return false;
  if (!qpdf_bridge::write(q, &m, result)) return false;
  const auto written = std::as_bytes(std::span<const uint8_t>(result.data(), result.size()));
  bool sealed = !key_length_disputed(written, password);
  if (sealed) {
    QPDF check;
    qpdf_bridge::open(check, reinterpret_cast<const char*>(result.data()), result.size(), password);
    sealed = check.isEncrypted() && (check.userPasswordMatched() || check.ownerPasswordMatched()) &&
             contents_read_back(written, password);
  }
  // Each way the check fails is noted once, as an encryption failure.
  if (!sealed) pdfium::note_failure(Failure::Kind::Encryption, "the copy does not read back with the file's encryption");
  return sealed;
}

}  // namespace

bool protect_like(std::span<const std::byte> pdf, std::span<const std::byte> model, std::string_view password,
                  std::vector<uint8_t>& out) {
  if (pdf.empty() || model.empty()) return false;
  return qpdf_bridge::guarded(out, [&](qpdf_bridge::Bytes& result) {
    QPDF q;
    // The copy is read without a password, as an unlocked file.
    qpdf_bridge::open(q, chars(pdf), pdf.size(), {});
    return write_like(q, model, password, result);
  });
}

bool protection_model(std::span<const std::byte> original, std::string_view password, std::vector<uint8_t>& out) {
  if (original.empty()) return false;
  return qpdf_bridge::guarded(out, [&](qpdf_bridge::Bytes& result) {
    QPDF q;
    // An empty document as the source keeps the model free of the original's content.
    q.emptyPDF();
    return write_like(q, original, password, result);
  });
}

}  // namespace quorvel::pdfcheck
