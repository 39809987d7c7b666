// The framing of one request as its bytes come: request line, header lines, and the body by its
// length or its chunks. libmicrohttpd parses chunks itself and answers some malformed ones with
// 500 or not at all (an extension longer than its buffer, a size near 2^64); this is judged
// first, so that they get 400.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace durovaderiz {

// Longest chunk line after its size (extensions), and all trailer lines together.
inline constexpr size_t kMaxChunkExtension = 4096;
inline constexpr size_t kMaxTrailers = 16 * 1024;

class FramingCheck {
 public:
  struct Verdict {
    size_t good = 0;   // bytes of the input that are sound and of this request, to go on as they are
    int status = 0;    // nonzero: the byte after `good` breaks the framing; answer this
    const char* why = "";
  };

  // Takes the next bytes of the connection.
  Verdict feed(std::string_view bytes);
  // The whole request has come; what follows is not judged.
  bool done() const { return state_ == State::Done; }
  // Framing the check leaves to the library and the routes, which refuse it themselves (a
  // head past its limit, a transfer coding other than chunked, a length over any body's).
  bool unjudged() const { return state_ == State::Unjudged; }

 private:
  enum class State {
    Start, Method, Target, Version, LineLF,
    FieldStart, FieldName, FieldValue, FieldLF, HeadLF,
    Body,
    Size, Extension, SizeLF, Data, DataCR, DataLF,
    TrailerStart, TrailerName, TrailerValue, TrailerLF, TrailersLF,
    Done, Unjudged,
  };
  Verdict refuse(size_t at, int status, const char* why);
  // After the head's empty line: how the body is framed.
  int end_of_head(const char*& why);

  State state_ = State::Start;
  State after_lf_ = State::FieldStart;  // where a CR's LF leads
  size_t head_size_ = 0;
  size_t leading_lines_ = 0;
  std::string token_;    // method, version or a field's name, as far as it matters
  std::string value_;    // the value of a framing field, as far as it matters
  bool value_long_ = false;
  bool length_long_ = false;
  int lengths_ = 0, codings_ = 0;
  std::string length_, coding_;
  uint64_t left_ = 0;           // of the body, or of this chunk
  uint64_t body_total_ = 0;     // of the chunks so far
  int size_digits_ = 0;
  size_t extension_ = 0;
  size_t trailers_ = 0;
};

}  // namespace durovaderiz
