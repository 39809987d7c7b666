// The reply checks of core/pdf_check.h and the decryption of backend copies, through qpdf.
#include "core/pdf_check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/pdfium/qpdf_internal.h"

namespace quorvel::pdfcheck {

namespace {

// Reads the span's bytes as chars so they can be passed to qpdf and indexed as text. The span must
// stay alive while the returned pointer is in use.
const char* chars(std::span<const std::byte> pdf) { return reinterpret_cast<const char*>(pdf.data()); }

// A signature value whose ranges skip exactly its /Contents hex string and end at the file's end.
bool covers_file(std::span<const std::byte> pdf, QPDFObjectHandle value) {
  // A missing key or a non-dictionary value fails here. Every later check needs both /ByteRange
  // and /Contents.
  if (!value.isDictionary()) return false;
  QPDFObjectHandle range = value.getKey("/ByteRange");
  QPDFObjectHandle contents = value.getKey("/Contents");
  if (!range.isArray() || range.getArrayNItems() != 4 || !contents.isString()) return false;
  // Holds start, length, start, length. Example: a 1000-byte file with [0 100 200 800] signs bytes
  // 0..99 and 200..999. Bytes 100..199 form the /Contents gap.
  long long r[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle v = range.getArrayItem(i);
    if (!v.isInteger()) return false;
    r[i] = v.getIntValue();
    // A negative entry would make the bounds checks below meaningless, so it fails at once.
    if (r[i] < 0) return false;
  }
  const auto size = static_cast<long long>(pdf.size());
  // Both signed ranges together must reach from the first byte to the last, with a gap of at least
  // two bytes for the angle brackets. In the example, 800 == 1000 - 200. Because r[1] < r[2] <=
  // size, the reads of data below stay inside the buffer.
  if (r[0] != 0 || r[1] < 1 || r[2] <= r[1] + 1 || r[2] > size || r[3] != size - r[2]) return false;
  const char* data = chars(pdf);
  // The gap must be exactly one hex string: '<' at offset 100 and '>' at offset 199 in the
  // example.
  if (data[r[1]] != '<' || data[r[2] - 1] != '>') return false;
  const std::string value_bytes = contents.getStringValue();
  // Each value byte takes two hex digits. In the example there are 98 digits between the brackets,
  // so the value must be 49 bytes.
  if (static_cast<long long>(value_bytes.size()) * 2 != r[2] - r[1] - 2) return false;
  if (!std::all_of(data + r[1] + 1, data + r[2] - 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  // A value made only of zero bytes fails.
  return std::any_of(value_bytes.begin(), value_bytes.end(), [](char c) { return c != 0; });
}

}  // namespace

bool encrypted_for(std::span<const std::byte> pdf, std::string_view user_password) {
  // An empty password never counts, even for a file that opens without one.
  if (pdf.empty() || user_password.empty()) return false;
  try {
    QPDF q;
    qpdf_bridge::open(q, chars(pdf), pdf.size(), user_password);
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e streams = QPDF::e_none, strings = QPDF::e_none, files = QPDF::e_none;
    if (!q.isEncrypted(r, p, v, streams, strings, files)) return false;
    // True only for V 5 or later with AES-256 on both streams and strings, opened through the user
    // password. A file that only the owner password opens gives false.
    return v >= 5 && streams == QPDF::e_aesv3 && strings == QPDF::e_aesv3 && q.userPasswordMatched();
  } catch (...) {
    return false;
  }
}

bool signed_whole_file(std::span<const std::byte> pdf) {
  // Any qpdf failure, including a damaged file, reads as unsigned.
  if (pdf.empty()) return false;
  try {
    QPDF q;
    qpdf_bridge::open(q, chars(pdf), pdf.size(), {});
    QPDFAcroFormDocumentHelper form(q);
    for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
      // The first signature field whose value passes covers_file is enough.
      if (field.getFieldType() == "/Sig" && covers_file(pdf, field.getValue())) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// Through guarded, `out` changes only when a non-empty file was written.
bool decrypt(std::span<const std::byte> pdf, std::string_view password, std::vector<uint8_t>& out) {
  if (pdf.empty()) return false;
  return qpdf_bridge::guarded(out, [&](qpdf_bridge::Bytes& result) {
    QPDF q;
    qpdf_bridge::open(q, chars(pdf), pdf.size(), password);
    QPDFWriter w(q);
    w.setOutputMemory();
    // The copy carries no encryption.
    w.setPreserveEncryption(false);
    // Stream data only decrypted, as it is stored otherwise: no filter runs again.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
    w.write();
    const std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    // An empty output counts as failure, so `out` is never set to nothing.
    if (!buf || buf->getSize() == 0) return false;
    result.assign(buf->getBuffer(), buf->getBuffer() + buf->getSize());
    return true;
  });
}

namespace {

// The start of a stream's decoded data is enough to tell a wrong key: past it the pipeline
// stops the decoding, which bounds the work on a large or hostile stream.
struct EnoughRead {};

class FirstBytes : public Pipeline {
 public:
  FirstBytes() : Pipeline("first bytes", nullptr) {}
  // The data itself is ignored; only its length is counted.
  void write(unsigned char const*, size_t len) override {
    seen_ += len;
    // Once 64 KiB have arrived in total, the count check throws, even if a single write carried
    // them all. contents_read_back catches the throw, so a long stream still counts as read.
    if (seen_ >= kEnough) throw EnoughRead{};
  }
  void finish() override {}

 private:
  static constexpr size_t kEnough = 64 * 1024;
  size_t seen_ = 0;
};

}  // namespace

// Any failure to open gives false, not "disputed".
bool key_length_disputed(std::span<const std::byte> pdf, std::string_view password) {
  if (pdf.empty()) return false;
  try {
    QPDF q;
    qpdf_bridge::open(q, chars(pdf), pdf.size(), password);
    return qpdf_bridge::key_length_unstated(q);
  } catch (...) {
    return false;
  }
}

bool contents_read_back(std::span<const std::byte> pdf, std::string_view password) {
  if (pdf.empty()) return false;
  try {
    QPDF q;
    qpdf_bridge::open(q, chars(pdf), pdf.size(), password);
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
      QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
      std::vector<QPDFObjectHandle> streams =
          contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
      for (QPDFObjectHandle& stream : streams) {
        // Entries that are not streams, such as null, are skipped without failing.
        if (!stream.isStream()) continue;
        FirstBytes sink;
        try {
          // A stream qpdf cannot decode, for example after decryption with a wrong key, gives
          // false for the whole document.
          if (!stream.pipeStreamData(&sink, 0, qpdf_dl_generalized)) return false;
        } catch (const EnoughRead&) {
        }
      }
    }
    // Other complaints (a /Perms that disagrees with /P) are no fault of the key.
    return true;
  } catch (...) {
    // Exceptions other than EnoughRead, such as a failed open, end here as false.
    return false;
  }
}

}  // namespace quorvel::pdfcheck
