/*
 * Checks the framing of one HTTP request byte by byte as it arrives, using a state machine that
 * can stop anywhere in a buffer and resume on the next feed. feed walks the request line, then the
 * header lines, then the body by its length or its chunks. Only Content-Length and
 * Transfer-Encoding values are recorded, and only up to a bound. At the head's empty line,
 * end_of_head picks the body framing from those counts. refuse moves the machine to Done and
 * reports the offset of the byte that breaks the framing; Unjudged passes the rest through
 * unchecked.
 */
#include "framing.h"

#include <algorithm>
#include <limits>

#include "http.h"

namespace durovaderiz {

namespace {

constexpr size_t kKeptToken = 32;  // longer field names are none that matter here
// A value past 64 bytes only sets value_long_. A long Content-Length is then refused, and a long
// coding becomes "-", which is never "chunked".
constexpr size_t kKeptValue = 64;
// Four empty lines before the request line are skipped; a fifth CR fails the token check and is
// refused.
constexpr size_t kLeadingLines = 4;

bool is_tchar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Control characters other than a tab may not stand in a field's value or an extension.
bool is_ctl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Returns -1 for a non-hex byte, which lets Size tell a digit from ';' or CR.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example, "  Chunked\t" gives "chunked" and an all-blank value gives "". find_last_not_of
// cannot be npos once find_first_not_of found a byte.
std::string trimmed_lower(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  s = s.substr(b, s.find_last_not_of(" \t") - b + 1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only the exact form "HTTP/d.d" passes; "HTTP/10.1" has 9 bytes and fails.
bool is_version(std::string_view v) {
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && v[5] >= '0' && v[5] <= '9' && v[6] == '.' && v[7] >= '0' &&
         v[7] <= '9';
}

}  // namespace

FramingCheck::Verdict FramingCheck::refuse(size_t at, int status, const char* why) {
  state_ = State::Done;
  return {at, status, why};
}

// Returns 0 once the body's framing is chosen; otherwise it returns the status and sets why.
int FramingCheck::end_of_head(const char*& why) {
  if (codings_ > 0) {
    // Both, or the coding named twice: the two readers of a message could frame it apart.
    if (lengths_ > 0 || codings_ > 1) {
      why = "malformed request";
      return 400;
    }
    // Any coding but chunked goes Unjudged. left_ starts at zero so the first size line builds
    // from nothing.
    state_ = trimmed_lower(coding_) == "chunked" ? State::Size : State::Unjudged;
    left_ = 0;
    return 0;
  }
  if (lengths_ > 1) {
    why = "malformed request";
    return 400;
  }
  if (lengths_ == 0) {
    state_ = State::Done;
    return 0;
  }
  const std::string n = trimmed_lower(length_);
  if (n.empty() || length_long_ || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    why = "malformed request";
    return 400;
  }
  // Past any body's limit the server refuses the head itself.
  if (n.size() > 18 || std::stoull(n) > kMaxBody) {
    state_ = State::Unjudged;
    return 0;
  }
  left_ = std::stoull(n);
  // "0" ends the request right at the head's empty line.
  state_ = left_ ? State::Body : State::Done;
  return 0;
}

FramingCheck::Verdict FramingCheck::feed(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // This test relies on the enum order, where every head state comes before Body. Once the head
    // passes kMaxHead, the switch sees Unjudged and lets the whole rest through.
    const bool in_head = state_ <= State::HeadLF;
    if (in_head && ++head_size_ > kMaxHead) {
      // The library answers a head past its buffer (414, 431).
      state_ = State::Unjudged;
    }
    switch (state_) {
      // Returning i keeps the bytes of a next request in the same buffer out of good.
      case State::Done: return {i, 0, ""};  // what follows the request is no part of it
      case State::Unjudged: return {n, 0, ""};

      // --- the request line --------------------------------------------------------------
      case State::Start:
        if (c == '\r' && leading_lines_++ < kLeadingLines) {
          after_lf_ = State::Start;
          state_ = State::LineLF;
          break;
        }
        if (!is_tchar(c)) return refuse(i, 400, "malformed request");
        state_ = State::Method;
        break;
      case State::Method:
        if (c == ' ') {
          state_ = State::Target;
          token_.clear();
        } else if (!is_tchar(c)) {
          return refuse(i, 400, "malformed request");
        }
        break;
      case State::Target:
        // token_ only marks that the target is not empty, so a second space right after the method
        // is refused below.
        if (c == ' ' && !token_.empty()) {
          state_ = State::Version;
          token_.clear();
        } else if (c <= 0x20 || c == 0x7f) {
          return refuse(i, 400, "malformed request");
        } else {
          token_ = "/";  // not empty; the target itself is the library's to keep
        }
        break;
      case State::Version:
        if (c == '\r') {
          if (!is_version(token_)) return refuse(i, 400, "malformed request");
          after_lf_ = State::FieldStart;
          state_ = State::LineLF;
        } else if (token_.size() < 8) {
          token_ += static_cast<char>(c);
        } else {
          return refuse(i, 400, "malformed request");
        }
        break;
      case State::LineLF:
        if (c != '\n') return refuse(i, 400, "malformed request");
        state_ = after_lf_;
        break;

      // --- header lines ------------------------------------------------------------------
      case State::FieldStart:
        token_.clear();
        value_.clear();
        value_long_ = false;
        if (c == '\r') {
          state_ = State::HeadLF;
        } else if (is_tchar(c)) {
          // Names are lowercased so that the two framing names match in any case.
          token_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          state_ = State::FieldName;
        } else {
          // A line folded onto the one before, a name with a space or nothing: no field.
          return refuse(i, 400, "malformed request");
        }
        break;
      case State::FieldName:
        if (c == ':') {
          state_ = State::FieldValue;
        } else if (is_tchar(c)) {
          // A name past 32 bytes restarts as "-", so it can never equal a framing name.
          if (token_.size() < kKeptToken) token_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          else token_ = "-";
        } else {
          return refuse(i, 400, "malformed request");
        }
        break;
      case State::FieldValue:
        if (c == '\r') {
          state_ = State::FieldLF;
        } else if (is_ctl(c)) {
          return refuse(i, 400, "malformed request");
        } else if (value_.size() < kKeptValue) {
          value_ += static_cast<char>(c);
        } else {
          value_long_ = true;
        }
        break;
      case State::FieldLF:
        if (c != '\n') return refuse(i, 400, "malformed request");
        // Only the last value is kept, but lengths_ and codings_ count repeats, which end_of_head
        // refuses.
        if (token_ == "content-length") {
          ++lengths_;
          length_ = value_;
          length_long_ = value_long_;
        } else if (token_ == "transfer-encoding") {
          ++codings_;
          coding_ = value_long_ ? "-" : value_;
        }
        state_ = State::FieldStart;
        break;
      case State::HeadLF: {
        if (c != '\n') return refuse(i, 400, "malformed request");
        const char* why = "";
        // i + 1 counts the final LF as good.
        if (const int status = end_of_head(why)) return refuse(i + 1, status, why);
        break;
      }

      // --- a body of a given length ------------------------------------------------------
      case State::Body: {
        // A run of body bytes is taken at once. continue skips the ++i below, since i has already
        // moved past them.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
        left_ -= take;
        i += take;
        if (left_ == 0) state_ = State::Done;
        continue;
      }

      // --- chunks ------------------------------------------------------------------------
      case State::Size: {
        const int d = hex_digit(c);
        if (d >= 0) {
          // A size that does not fit 63 bits is no size a body can have.
          if (left_ > (uint64_t(std::numeric_limits<int64_t>::max()) >> 4))
            return refuse(i, 400, "malformed chunked body: a chunk size too large to be one");
          left_ = left_ * 16 + static_cast<uint64_t>(d);
          ++size_digits_;
        } else if (size_digits_ > 0 && c == ';') {
          extension_ = 0;
          state_ = State::Extension;
        } else if (size_digits_ > 0 && c == '\r') {
          state_ = State::SizeLF;
        } else {
          return refuse(i, 400, "malformed chunked body: no chunk size");
        }
        break;
      }
      case State::Extension:
        if (c == '\r') {
          state_ = State::SizeLF;
        } else if (is_ctl(c)) {
          return refuse(i, 400, "malformed chunked body");
        } else if (++extension_ > kMaxChunkExtension) {
          return refuse(i, 400, "malformed chunked body: a chunk extension too long");
        }
        break;
      case State::SizeLF:
        if (c != '\n') return refuse(i, 400, "malformed chunked body: a chunk line without its CRLF");
        size_digits_ = 0;
        // A size of zero is the last chunk, and trailers follow it.
        if (left_ == 0) {
          trailers_ = 0;
          state_ = State::TrailerStart;
          break;
        }
        body_total_ += left_;
        // The sum is checked before any data comes. good ends after the LF, so the 413 falls on
        // the first data byte.
        if (body_total_ > kMaxBody) return refuse(i + 1, 413, "the body is larger than 256 MB");
        state_ = State::Data;
        break;
      case State::Data: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
        left_ -= take;
        i += take;
        // DataCR then demands CR right after the stated bytes, so a chunk longer than its size is
        // refused there.
        if (left_ == 0) state_ = State::DataCR;
        continue;
      }
      case State::DataCR:
        if (c != '\r') return refuse(i, 400, "malformed chunked body: a chunk longer than its size");
        state_ = State::DataLF;
        break;
      case State::DataLF:
        if (c != '\n') return refuse(i, 400, "malformed chunked body: a chunk without its CRLF");
        state_ = State::Size;
        break;

      // --- trailer lines after the last chunk --------------------------------------------
      case State::TrailerStart:
      case State::TrailerName:
      case State::TrailerValue:
      case State::TrailerLF:
      case State::TrailersLF:
        // trailers_ counts every byte of the trailer section against one budget, including the
        // closing CRLF.
        if (++trailers_ > kMaxTrailers) return refuse(i, 400, "malformed chunked body: trailers too long");
        if (state_ == State::TrailerStart) {
          if (c == '\r') state_ = State::TrailersLF;
          else if (is_tchar(c)) state_ = State::TrailerName;
          else return refuse(i, 400, "malformed chunked body: a malformed trailer");
        } else if (state_ == State::TrailerName) {
          if (c == ':') state_ = State::TrailerValue;
          else if (!is_tchar(c)) return refuse(i, 400, "malformed chunked body: a malformed trailer");
        } else if (state_ == State::TrailerValue) {
          if (c == '\r') state_ = State::TrailerLF;
          else if (is_ctl(c)) return refuse(i, 400, "malformed chunked body: a malformed trailer");
        } else {
          if (c != '\n') return refuse(i, 400, "malformed chunked body: a trailer without its CRLF");
          // The empty line after the trailers ends the request.
          state_ = state_ == State::TrailerLF ? State::TrailerStart : State::Done;
        }
        break;
    }
    ++i;
  }
  // All bytes of this buffer were sound, and the request goes on into the next one.
  return {n, 0, ""};
}

}  // namespace durovaderiz
