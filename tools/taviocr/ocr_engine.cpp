/*
 * Turns image bytes into recognised text with Tesseract over Leptonica, and renders the result as
 * JSON. recognize reads only the header first, refusing unreadable or oversized images before
 * decoding. It then decodes, optionally shrinks to grey to fit a pixel budget, and recognises
 * English and Russian with a cancel check. Finally it collects words grouped under lines and maps
 * their boxes back to the original size. json_string and words_json serialise a Result, and
 * run_single_threaded restarts the process once with OpenMP limited to one thread.
 */
#include "ocr_engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace taviocr {

namespace {

// Lets unique_ptr free Leptonica images; pixDestroy takes the address of the pointer, so it gets a
// local copy.
struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};

// Leptonica prints its complaints about unreadable data to standard error; ours are enough.
void quiet_leptonica() {
  // A function-local static is initialised once even under concurrent calls, so the severity is
  // set only on the first call.
  static const bool once = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)once;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

// The engine adds blank lines between blocks; a text reads as its non-empty lines.
std::string drop_blank_lines(const std::string& s) {
  std::string out;
  size_t start = 0;
  // The `<=` visits the last segment after the final newline too; "a\n\n b \n" yields "a\n b", and
  // an empty input yields an empty string.
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    const std::string line = trim_right(s.substr(start, end - start));
    if (line.find_first_not_of(" \t") != std::string::npos) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

bool blank(const char* s) {
  for (; *s; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  }
  return true;
}

std::string box_json(const std::array<int, 4>& b) {
  return '[' + std::to_string(b[0]) + ',' + std::to_string(b[1]) + ',' + std::to_string(b[2]) + ',' +
         std::to_string(b[3]) + ']';
}

}  // namespace

// Parses only the header without decoding pixels; a zero or negative dimension counts as
// unreadable.
bool image_size(std::string_view image_bytes, int& width, int& height) {
  quiet_leptonica();
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size(), &format, &w, &h, &bps,
                       &spp, &cmap) != 0 || w <= 0 || h <= 0)
    return false;
  width = w;
  height = h;
  return true;
}

Result recognize(std::string_view image_bytes, bool want_words, const std::function<bool()>& cancelled,
                 int64_t work_pixels) {
  Result r;
  const auto* data = reinterpret_cast<const l_uint8*>(image_bytes.data());
  int w = 0, h = 0;
  if (!image_size(image_bytes, w, h)) {
    r.error = "not a readable image";
    return r;
  }
  // The product is taken in 64 bits so that large sides cannot overflow int, and it is checked
  // before pixReadMem so an oversized image is never decoded.
  if (int64_t(w) * h > kMaxPixels) {
    r.too_large = true;
    r.error = "the image has " + std::to_string(int64_t(w) * h / 1'000'000) + " million pixels, more than the " +
              std::to_string(kMaxPixels / 1'000'000) + " million recognised";
    return r;
  }
  std::unique_ptr<Pix, PixDeleter> pix(pixReadMem(data, image_bytes.size()));
  if (!pix) {
    r.error = "not a readable image";
    return r;
  }
  r.width = static_cast<int>(pixGetWidth(pix.get()));
  r.height = static_cast<int>(pixGetHeight(pix.get()));
  // Scaled down in grey, the decoded image gone before recognition starts.
  double scale = 1;
  // The scale keeps the aspect ratio and brings the area down to work_pixels; 4000×3000 (12M) with
  // a budget of 3M gives sqrt(0.25) = 0.5, so 2000×1500.
  if (work_pixels > 0 && int64_t(r.width) * r.height > work_pixels) {
    std::unique_ptr<Pix, PixDeleter> grey(pixConvertTo8(pix.get(), 0));
    if (!grey) {
      r.error = "not a readable image";
      return r;
    }
    // The resolution is read before pix is freed and scaled with the image, so the DPI Tesseract
    // sees stays consistent with the new size.
    const l_int32 xres = pixGetXRes(pix.get()), yres = pixGetYRes(pix.get());
    pix.reset();
    scale = std::sqrt(double(work_pixels) / (double(r.width) * r.height));
    pix.reset(pixScale(grey.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
    if (!pix) {
      r.error = "not a readable image";
      return r;
    }
    if (xres > 0) pixSetResolution(pix.get(), l_int32(xres * scale), l_int32(yres * scale));
  }
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng+rus") != 0) {
    r.error = "the recognition data (eng, rus) is not installed";
    return r;
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(pix.get());
  // The window writes the resolution it rendered at into the image; other images may carry none.
  if (pixGetXRes(pix.get()) <= 0) api.SetSourceResolution(150);
  tesseract::ETEXT_DESC monitor;
  if (cancelled) {
    // The callback gets cancel_this back as its argument and calls the caller's function; the
    // const_cast only fits the field's non-const pointer type.
    monitor.cancel = [](void* ask, int) { return (*static_cast<const std::function<bool()>*>(ask))(); };
    monitor.cancel_this = const_cast<std::function<bool()>*>(&cancelled);
  }
  // Cancellation is checked again after Recognize, since a run stopped by the monitor may still
  // report success.
  if (api.Recognize(cancelled ? &monitor : nullptr) != 0 || (cancelled && cancelled())) {
    r.cancelled = cancelled && cancelled();
    r.error = r.cancelled ? "recognition was cancelled" : "recognition failed";
    return r;
  }
  std::unique_ptr<char[]> all(api.GetUTF8Text());
  r.text = all ? drop_blank_lines(all.get()) : std::string();
  if (want_words) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      // Stays true past blank words, so a line whose leading words are blank is created at its
      // first real word. The first kept word always opens a line, so word.line is never -1.
      bool line_begins = true;
      do {
        // Noise gives words of nothing but spaces: no word to find, and no line for them.
        line_begins = line_begins || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        std::unique_ptr<char[]> w(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!w || blank(w.get())) continue;
        if (line_begins) {
          Line line;
          it->BoundingBox(tesseract::RIL_TEXTLINE, &line.box[0], &line.box[1], &line.box[2], &line.box[3]);
          line.has_baseline = it->Baseline(tesseract::RIL_TEXTLINE, &line.baseline[0], &line.baseline[1],
                                           &line.baseline[2], &line.baseline[3]);
          r.lines.push_back(line);
          line_begins = false;
        }
        Word word;
        word.text = w.get();
        it->BoundingBox(tesseract::RIL_WORD, &word.box[0], &word.box[1], &word.box[2], &word.box[3]);
        word.line = static_cast<int>(r.lines.size()) - 1;
        r.words.push_back(std::move(word));
      } while (it->Next(tesseract::RIL_WORD));
    }
  }
  // Boxes are divided by the scale and rounded back to original pixels; at scale 0.5 a coordinate
  // of 137 becomes 274.
  if (scale != 1) {
    const auto back = [scale](std::array<int, 4>& b) {
      for (int& v : b) v = static_cast<int>(std::lround(v / scale));
    };
    for (Word& word : r.words) back(word.box);
    for (Line& line : r.lines) {
      back(line.box);
      if (line.has_baseline) back(line.baseline);
    }
  }
  api.End();
  r.ok = true;
  return r;
}

// The variable being already set marks the restarted process, so the re-exec happens once. If
// execv fails, the call returns and the process goes on.
void run_single_threaded(char** argv) {
  if (std::getenv("OMP_THREAD_LIMIT")) return;
  setenv("OMP_THREAD_LIMIT", "1", 1);
  execv("/proc/self/exe", argv);
  // Not restarted: recognition still works, only slower.
}

std::string engine_name() { return std::string("tesseract ") + tesseract::TessBaseAPI::Version(); }

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Produces {"width","height","items":[{text,box,line}],"lines":[{box,baseline?}]}, where each
// item's line indexes the lines array.
std::string words_json(const Result& r) {
  std::string out = "{\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + ",\"items\":[";
  for (size_t i = 0; i < r.words.size(); ++i) {
    const Word& w = r.words[i];
    if (i) out += ',';
    out += "{\"text\":" + json_string(w.text) + ",\"box\":" + box_json(w.box) + ",\"line\":" + std::to_string(w.line) + '}';
  }
  out += "],\"lines\":[";
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const Line& l = r.lines[i];
    if (i) out += ',';
    out += "{\"box\":" + box_json(l.box);
    if (l.has_baseline) out += ",\"baseline\":" + box_json(l.baseline);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace taviocr
