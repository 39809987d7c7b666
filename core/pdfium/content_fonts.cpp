// What placing glyphs and encoding new text needs of a PDF font: its code space, its widths and
// which characters its codes stand for.
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/pdfium/content_stream.h"
#include "core/pdfium/font_program.h"

namespace quorvel::content {

namespace {

// A CMap or ToUnicode map holds no more entries than this; larger ranges are cut.
constexpr size_t kMaxMapEntries = 1 << 17;

// Reads at most the first four bytes as one big-endian number, so an empty string gives 0 and
// later bytes are ignored; for example the bytes 01 02 give 0x0102.
uint32_t big_endian(std::string_view s) {
  uint32_t v = 0;
  for (size_t i = 0; i < s.size() && i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return v;
}

// The characters of UTF-16BE bytes; empty when they hold none, an unpaired surrogate, or more
// than a ligature's three.
std::u32string chars_of(std::string_view utf16) {
  // Two bytes make one UTF-16 unit, and a trailing odd byte is ignored.
  std::u32string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const uint32_t u = big_endian(utf16.substr(i, 2));
    // A high surrogate followed by another unit must pair with a low one, giving for example D83D
    // DE00 → 0x1F600; a high surrogate in the last unit falls to the next branch and empties the
    // result.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < utf16.size()) {
      const uint32_t lo = big_endian(utf16.substr(i + 2, 2));
      if (lo < 0xDC00 || lo > 0xDFFF) return {};
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return {};
    } else {
      out.push_back(u);
    }
  }
  // A lone NUL counts as no character, so a map entry to U+0000 is dropped like an unreadable one.
  if (out.size() > 3 || (out.size() == 1 && out[0] == 0)) return {};
  return out;
}

struct CMapToken {
  QPDFTokenizer::token_type_e type;
  std::string value;
};

// Tokenizes the stream's decoded data; a non-stream gives no tokens, and the first bad token ends
// the list, so everything after a malformed token is lost.
std::vector<CMapToken> cmap_tokens(QPDFObjectHandle stream) {
  std::vector<CMapToken> out;
  if (!stream.isStream()) return out;
  auto data = stream.getStreamData(qpdf_dl_generalized);
  auto input = std::make_shared<BufferInputSource>("cmap", data.get());
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  for (;;) {
    QPDFTokenizer::Token t = tokenizer.readToken(input, "cmap", true);
    if (t.getType() == QPDFTokenizer::tt_eof || t.getType() == QPDFTokenizer::tt_bad) break;
    out.push_back({t.getType(), t.getValue()});
  }
  return out;
}

// The entries between "begin<what>" and "end<what>", in order, each section's tokens joined.
std::vector<CMapToken> section(const std::vector<CMapToken>& tokens, const std::string& what) {
  // Every section of that name is concatenated with the begin/end words left out; an "end" without
  // a "begin" only closes, so the pairing callers rely on comes from token order alone.
  std::vector<CMapToken> out;
  bool in = false;
  for (const CMapToken& t : tokens) {
    if (t.type == QPDFTokenizer::tt_word && t.value == "begin" + what) {
      in = true;
    } else if (t.type == QPDFTokenizer::tt_word && t.value == "end" + what) {
      in = false;
    } else if (in) {
      out.push_back(t);
    }
  }
  return out;
}

bool is_string(const CMapToken& t) { return t.type == QPDFTokenizer::tt_string; }

// The characters of the codes 0x80..0x9F in WinAnsiEncoding; 0 where it has none.
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Codes outside 32..255 never have a character. Under WinAnsi, 0x80..0x9F come from kWinAnsiHigh
// at code − 0x80 (code 0x85 reads entry 5); the other named encodings are only read below 127.
char32_t base_encoding(const std::string& encoding, uint32_t code) {
  if (code < 32 || code > 255) return 0;
  if (encoding == "WinAnsiEncoding") {
    if (code < 127) return code;
    if (code >= 0x80 && code <= 0x9F) return kWinAnsiHigh[code - 0x80];
    return code >= 0xA0 ? code : 0;
  }
  if (code >= 127) return 0;  // the other encodings' upper halves are not needed here
  // StandardEncoding differs from ASCII below 127 only at 0x27 and 0x60, which become curly
  // quotes.
  if (encoding == "StandardEncoding") return code == 0x27 ? 0x2019 : code == 0x60 ? 0x2018 : code;
  if (encoding == "MacRomanEncoding") return code;
  return 0;
}

// Exact, case-sensitive match against the fourteen base names, so a subset prefix must be stripped
// before asking.
bool standard_font(const std::string& name) {
  static const char* const kNames[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                       "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Courier",
                                       "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Symbol",
                                       "ZapfDingbats"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// Anything that is not a number gives `fallback`, including a missing key.
double number_of(QPDFObjectHandle o, double fallback = 0) {
  return o.isNumber() ? o.getNumericValue() : fallback;
}

// A code or CID from the file: a whole number within 32 bits, else nothing. Converting a negative,
// fractional or huge number to an unsigned type would be undefined or wrong.
std::optional<uint32_t> code_number(double v) {
  // NaN fails both comparisons and is refused; 3.5 and −1 are refused too, while 4294967295
  // passes.
  if (!(v >= 0 && v <= 4294967295.0) || v != std::floor(v)) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> code_number(QPDFObjectHandle o) {
  return o.isNumber() ? code_number(o.getNumericValue()) : std::nullopt;
}

// The same for an integer token of a CMap, whose digits may run past any integer type.
std::optional<uint32_t> code_number(const std::string& digits) {
  // from_chars on an unsigned type takes no sign, and stops at the end or reports overflow, so
  // "−5", "12a" and "4294967296" all give nothing.
  uint32_t v = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, v);
  if (error != std::errc() || at != end) return std::nullopt;
  return v;
}

}  // namespace

namespace {

// The embedded program of a font descriptor, read for the glyphs it holds within `work`.
ProgramGlyphs program_of(QPDFObjectHandle descriptor, size_t& work) {
  // A /FontFile (Type 1) is read before /FontFile2 (TrueType); only the TrueType reader spends
  // `work`, and any exception while reading gives an empty result.
  if (!descriptor.isDictionary()) return {};
  try {
    QPDFObjectHandle type1 = descriptor.getKey("/FontFile"), truetype = descriptor.getKey("/FontFile2");
    if (type1.isStream()) {
      std::shared_ptr<Buffer> data = type1.getStreamData(qpdf_dl_generalized);
      // Only the clear-text part named by /Length1 is passed on, and only when it is positive and
      // shorter than the data.
      size_t clear = data->getSize();
      QPDFObjectHandle length1 = type1.getDict().getKey("/Length1");
      if (length1.isInteger() && length1.getIntValue() > 0 && static_cast<size_t>(length1.getIntValue()) < clear)
        clear = static_cast<size_t>(length1.getIntValue());
      return read_type1(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), clear));
    }
    if (truetype.isStream()) {
      std::shared_ptr<Buffer> data = truetype.getStreamData(qpdf_dl_generalized);
      return read_truetype(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), work);
    }
  } catch (...) {
  }
  return {};
}

}  // namespace

// Fills one Font from its dictionary while charging each map entry it reads against `work`; once
// that runs out, `refused` makes Font::load discard the whole font.
struct FontLoader {
  Font& font;
  size_t work;  // codes the font's maps may still take
  // A composite font's embedded TrueType program and its CID to glyph map (empty: identity).
  ProgramGlyphs cid_program;
  std::vector<uint32_t> cid_to_gid;
  bool identity_gids = true;
  bool refused = false;  // its maps would cost more than `work`

  // Each entry costs one unit. The first call at zero sets `refused`, and from then on every call
  // fails, so callers stop reading as soon as one fails.
  bool spend() {
    if (work == 0) refused = true;
    if (refused) return false;
    --work;
    return true;
  }

  // Only a composite font whose embedded program reported glyphs can lack one. The code goes to
  // its CID (an unmapped code becomes CID 0), then to its GID through cid_to_gid (out of range
  // becomes 0). Whether the text is a single space is passed to draws.
  bool lacks_cid_glyph(uint32_t code, const std::u32string& text) const {
    if (font.kind != Font::Kind::Composite || cid_program.glyph_count == 0) return false;
    uint32_t cid = code;
    if (!font.identity_cids_) {
      auto it = font.cids_.find(code);
      cid = it == font.cids_.end() ? 0 : it->second;
    }
    const uint32_t gid = identity_gids ? cid : cid < cid_to_gid.size() ? cid_to_gid[cid] : 0;
    return !cid_program.draws(gid, text == U" ");
  }

  // `put` stores at most kMaxMapEntries entries but spends a unit for every entry, even an empty
  // or uncounted one. emplace keeps the first mapping of a code, so bfchar entries win over
  // bfrange.
  void to_unicode(QPDFObjectHandle stream) {
    const std::vector<CMapToken> tokens = cmap_tokens(stream);
    size_t entries = 0;
    auto put = [&](uint32_t code, const std::u32string& c) {
      if (!c.empty() && entries++ < kMaxMapEntries) font.unicode_.emplace(code, c);
      return spend();
    };
    const std::vector<CMapToken> chars = section(tokens, "bfchar");
    // bfchar entries are read as source/destination pairs; a pair with a non-string is skipped
    // whole.
    for (size_t i = 0; i + 1 < chars.size(); i += 2) {
      if (is_string(chars[i]) && is_string(chars[i + 1]) && !put(big_endian(chars[i].value), chars_of(chars[i + 1].value)))
        return;
    }
    const std::vector<CMapToken> ranges = section(tokens, "bfrange");
    // bfrange entries are triples. When the first two tokens are not strings, it moves on one
    // token to find the next triple.
    for (size_t i = 0; i + 2 < ranges.size();) {
      if (!is_string(ranges[i]) || !is_string(ranges[i + 1])) {
        ++i;
        continue;
      }
      const uint32_t lo = big_endian(ranges[i].value), hi = big_endian(ranges[i + 1].value);
      // Array form: the k-th string maps to lo + k. Codes past `hi` are ignored, but the walk
      // still runs to the closing bracket and resumes after it.
      if (ranges[i + 2].type == QPDFTokenizer::tt_array_open) {
        size_t k = i + 3;
        for (uint32_t code = lo; k < ranges.size() && ranges[k].type != QPDFTokenizer::tt_array_close; ++k, ++code) {
          if (is_string(ranges[k]) && code <= hi && !put(code, chars_of(ranges[k].value))) return;
        }
        i = k + 1;
      } else if (is_string(ranges[i + 2])) {
        // String form: only a one-character destination is stepped. For example <20> <22> <0041>
        // gives 0x20→A, 0x21→B, 0x22→C; a longer destination adds nothing for the range.
        const std::u32string first = chars_of(ranges[i + 2].value);
        // Every range is read up to its end or the map's cap, whichever comes first.
        for (uint32_t code = lo; first.size() == 1 && code <= hi && code - lo < kMaxMapEntries && entries < kMaxMapEntries;
             ++code) {
          if (!put(code, std::u32string(1, first[0] + (code - lo)))) return;
          // Stops at the top code so `++code` cannot wrap to 0 and restart the range.
          if (code == UINT32_MAX) break;
        }
        i += 3;
      } else {
        // A triple whose destination is neither an array nor a string is skipped.
        i += 3;
      }
    }
  }

  // The code space comes from codespacerange, each range 1 to 4 bytes long, with its length taken
  // from the low bound's bytes. CIDs stop being identity even when the method later fails.
  bool encoding_cmap(QPDFObjectHandle stream) {
    const std::vector<CMapToken> tokens = cmap_tokens(stream);
    const std::vector<CMapToken> space = section(tokens, "codespacerange");
    for (size_t i = 0; i + 1 < space.size(); i += 2) {
      if (!is_string(space[i]) || !is_string(space[i + 1])) continue;
      const size_t n = space[i].value.size();
      if (n < 1 || n > 4) continue;
      font.codespace_.push_back({n, big_endian(space[i].value), big_endian(space[i + 1].value)});
    }
    font.identity_cids_ = false;
    size_t entries = 0;
    const std::vector<CMapToken> chars = section(tokens, "cidchar");
    for (size_t i = 0; i + 1 < chars.size(); i += 2) {
      // cidchar pairs past the cap are skipped without spending. A CID that is not a valid 32-bit
      // number still spends a unit but maps nothing.
      if (!is_string(chars[i]) || chars[i + 1].type != QPDFTokenizer::tt_integer || entries++ >= kMaxMapEntries) continue;
      if (!spend()) return false;
      if (const std::optional<uint32_t> cid = code_number(chars[i + 1].value)) font.cids_[big_endian(chars[i].value)] = *cid;
    }
    const std::vector<CMapToken> ranges = section(tokens, "cidrange");
    for (size_t i = 0; i + 2 < ranges.size(); i += 3) {
      if (!is_string(ranges[i]) || !is_string(ranges[i + 1]) || ranges[i + 2].type != QPDFTokenizer::tt_integer)
        continue;
      const uint32_t lo = big_endian(ranges[i].value), hi = big_endian(ranges[i + 1].value);
      const std::optional<uint32_t> cid = code_number(ranges[i + 2].value);
      // Reversed ranges are skipped, as are ranges whose last CID would pass 32 bits. For example
      // <0100> <01FF> 10 maps codes 0x100..0x1FF to CIDs 10..265.
      if (!cid || hi < lo || hi - lo > UINT32_MAX - *cid) continue;
      for (uint32_t code = lo; code <= hi && entries++ < kMaxMapEntries; ++code) {
        if (!spend()) return false;
        font.cids_[code] = *cid + (code - lo);
        if (code == UINT32_MAX) break;
      }
    }
    // The usecmap check comes after the maps are filled, so a refused CMap leaves its entries in
    // the font. The composite loader then returns before setting the kind.
    for (const CMapToken& t : tokens) {
      // A CMap built on another one needs that one's ranges, which are not at hand.
      if (t.type == QPDFTokenizer::tt_word && t.value == "usecmap") return false;
    }
    return !font.codespace_.empty();
  }

  // Only Identity-H/V or an embedded CMap stream give a code space. Under Identity-H/V every
  // two-byte code is in range and codes are not remapped through cids_.
  void composite(QPDFObjectHandle dict) {
    QPDFObjectHandle encoding = dict.getKey("/Encoding");
    if (encoding.isName() && (encoding.getName() == "/Identity-H" || encoding.getName() == "/Identity-V")) {
      font.codespace_.push_back({2, 0, 0xFFFF});
      font.vertical = encoding.getName() == "/Identity-V";
    } else if (encoding.isStream()) {
      if (!encoding_cmap(encoding)) return;
      font.vertical = number_of(encoding.getDict().getKey("/WMode")) == 1;
    } else {
      // The early returns here leave `kind` unset; it is only assigned at the end of this method.
      return;  // a predefined CMap: its code space is not known here
    }
    QPDFObjectHandle kids = dict.getKey("/DescendantFonts");
    QPDFObjectHandle cid = kids.isArray() && kids.getArrayNItems() > 0 ? kids.getArrayItem(0) : QPDFObjectHandle();
    if (!cid.isDictionary()) return;
    // /DW is in thousandths of text space, so the default of 1000 becomes 1.0.
    font.default_width_ = number_of(cid.getKey("/DW"), 1000) / 1000;
    QPDFObjectHandle w = cid.getKey("/W");
    const int n = w.isArray() ? w.getArrayNItems() : 0;
    size_t entries = 0;
    // /W holds two forms, "c [w1 w2 …]" and "cfirst clast w". For example [10 [500 600] 20 30 250]
    // gives CID 10 → 0.5, CID 11 → 0.6 and CIDs 20..30 → 0.25. The first malformed entry ends the
    // reading.
    for (int i = 0; i + 1 < n && entries < kMaxMapEntries;) {
      QPDFObjectHandle first = w.getArrayItem(i), next = w.getArrayItem(i + 1);
      const std::optional<uint32_t> start = code_number(first);
      if (!start) break;
      if (next.isArray()) {
        for (int k = 0; k < next.getArrayNItems() && entries++ < kMaxMapEntries; ++k) {
          // Stops before start + k passes 32 bits, or when the allowance runs out.
          if (static_cast<uint64_t>(*start) + static_cast<uint64_t>(k) > UINT32_MAX || !spend()) break;
          font.widths_[*start + static_cast<uint32_t>(k)] = number_of(next.getArrayItem(k)) / 1000;
        }
        i += 2;
      } else if (i + 2 < n && next.isNumber()) {
        const std::optional<uint32_t> last = code_number(next);
        if (!last) break;
        const double width = number_of(w.getArrayItem(i + 2)) / 1000;
        for (uint32_t c = *start; c <= *last && entries++ < kMaxMapEntries; ++c) {
          if (!spend()) break;
          font.widths_[c] = width;
          if (c == UINT32_MAX) break;
        }
        i += 3;
      } else {
        break;
      }
    }
    QPDFObjectHandle descriptor = cid.getKey("/FontDescriptor");
    // Only a TrueType descendant program is read here. A /CIDToGIDMap stream holds two-byte
    // big-endian GIDs indexed by CID; a name such as /Identity keeps identity_gids.
    if (descriptor.isDictionary() && descriptor.getKey("/FontFile2").isStream()) {
      cid_program = program_of(descriptor, work);
      refused = refused || cid_program.refused;
      QPDFObjectHandle map = cid.getKey("/CIDToGIDMap");
      if (map.isStream()) {
        try {
          std::shared_ptr<Buffer> data = map.getStreamData(qpdf_dl_generalized);
          const unsigned char* b = data->getBuffer();
          for (size_t i = 0; i + 1 < data->getSize() && cid_to_gid.size() < kMaxMapEntries; i += 2)
            cid_to_gid.push_back((static_cast<uint32_t>(b[i]) << 8) | b[i + 1]);
          identity_gids = false;
        } catch (...) {
          // If the map cannot be read, the program is dropped, so lacks_cid_glyph reports no glyph
          // as missing.
          cid_program = {};
        }
      }
    }
    font.kind = Font::Kind::Composite;
  }

  // For Type 3, widths are scaled by the first entry of /FontMatrix instead of 1/1000, so [0.01 …]
  // turns a width of 50 into 0.5. A matrix that is not six numbers leaves the font unknown.
  void simple(QPDFObjectHandle dict, const Font::StandardWidth& standard, bool type3) {
    double scale = 1.0 / 1000;
    if (type3) {
      QPDFObjectHandle m = dict.getKey("/FontMatrix");
      if (!m.isArray() || m.getArrayNItems() != 6) return;
      scale = number_of(m.getArrayItem(0));
    }
    QPDFObjectHandle widths = dict.getKey("/Widths");
    QPDFObjectHandle descriptor = dict.getKey("/FontDescriptor");
    const double missing = descriptor.isDictionary() ? number_of(descriptor.getKey("/MissingWidth")) : 0;
    std::string base = dict.getKey("/BaseFont").isName() ? dict.getKey("/BaseFont").getName().substr(1) : "";
    // Drops a subset tag of six characters and '+', so "ABCDEF+Helvetica" is matched as
    // "Helvetica".
    if (base.size() > 7 && base[6] == '+') base = base.substr(7);  // subset prefix

    // Which character each code stands for, from the encoding.
    QPDFObjectHandle enc = dict.getKey("/Encoding");
    std::string base_enc;
    QPDFObjectHandle differences;
    if (enc.isName()) {
      base_enc = enc.getName().substr(1);
    } else if (enc.isDictionary()) {
      if (enc.getKey("/BaseEncoding").isName()) base_enc = enc.getKey("/BaseEncoding").getName().substr(1);
      differences = enc.getKey("/Differences");
    }
    const bool embedded = descriptor.isDictionary() && (descriptor.hasKey("/FontFile") ||
                                                        descriptor.hasKey("/FontFile2") || descriptor.hasKey("/FontFile3"));
    // A non-embedded standard text font with no named encoding reads as StandardEncoding; Symbol
    // and ZapfDingbats are left out.
    if (base_enc.empty() && !embedded && !type3 && standard_font(base) && base != "Symbol" && base != "ZapfDingbats")
      base_enc = "StandardEncoding";
    // Glyph names by code: the program's own encoding, then the named one, then /Differences.
    const ProgramGlyphs program = type3 ? ProgramGlyphs{} : program_of(descriptor, work);
    // A TrueType program that cost more than the allowance refuses the whole font before any of
    // its maps are kept.
    if (program.refused) {
      refused = true;
      return;
    }
    std::map<uint32_t, std::string> names = program.encoding;
    // Standard glyph names for 32..126 apply when the program says it uses the standard encoding,
    // or when a non-embedded, non-Type-3 font names no encoding.
    if (program.standard_encoding || (!embedded && base_enc.empty() && !type3))
      for (uint32_t code = 32; code < 127; ++code) names[code] = standard_name(code);
    std::map<uint32_t, char32_t> from_encoding;
    // The named encoding overwrites the program's glyph names wherever it knows a character and
    // that character has a glyph name.
    for (uint32_t code = 32; code < 256 && !base_enc.empty(); ++code) {
      if (char32_t c = base_encoding(base_enc, code)) {
        from_encoding[code] = c;
        if (std::string n = glyph_name(c); !n.empty()) names[code] = n;
      }
    }
    // A number sets the code for the names after it, so [39 /quoteright /parenleft] sets 39 and
    // 40. A number outside 0..255 sets 256, and the names after it are skipped until the next
    // number.
    if (differences.isArray()) {
      uint32_t code = 0;
      for (int i = 0; i < differences.getArrayNItems(); ++i) {
        QPDFObjectHandle item = differences.getArrayItem(i);
        if (item.isNumber()) {
          const double v = item.getNumericValue();
          code = v >= 0 && v < 256 ? static_cast<uint32_t>(v) : 256;
        } else if (item.isName()) {
          if (code < 256) {
            const std::string name = item.getName().substr(1);
            names[code] = name;
            const std::u32string c = glyph_text(name);
            // A name that does not read as exactly one character also removes what the base
            // encoding gave that code.
            if (c.size() == 1) from_encoding[code] = c[0];
            else from_encoding.erase(code);
          }
          ++code;
        }
      }
    }
    for (const auto& [code, name] : names) {
      const std::u32string text = glyph_text(name);
      // A ligature's name reads as one character to some readers: only a ToUnicode map or the
      // page itself says it reads as its letters.
      if (text.size() == 1) font.unicode_.emplace(code, text);
    }
    // Names are entered first and emplace keeps the first entry, so the encoding only fills codes
    // whose glyph name gave no single character.
    for (const auto& [code, c] : from_encoding) font.unicode_.emplace(code, std::u32string(1, c));

    // Which codes' glyphs the embedded program lacks, where that can be told.
    std::set<std::string> held = program.names;
    // A /CharSet string replaces the program's own list of glyph names.
    if (descriptor.isDictionary() && descriptor.getKey("/CharSet").isString())
      held = charset_names(descriptor.getKey("/CharSet").getStringValue());
    // With a parsed program, each byte finds its GID by the program's code table if it has one,
    // else by glyph name, else by character; a miss leaves GID 0. draws then decides, with a space
    // allowed to be blank.
    if (program.glyph_count > 0) {
      for (uint32_t code = 0; code < 256; ++code) {
        auto name = names.find(code);
        auto text = font.unicode_.find(code);
        const bool blank = text != font.unicode_.end() && text->second == U" ";
        uint32_t gid = 0;
        if (!program.code_gids.empty()) {
          if (auto it = program.code_gids.find(code); it != program.code_gids.end()) gid = it->second;
        } else if (name != names.end() && program.name_gids.count(name->second)) {
          gid = program.name_gids.at(name->second);
        } else if (text != font.unicode_.end() && text->second.size() == 1 &&
                   program.unicode_gids.count(text->second[0])) {
          gid = program.unicode_gids.at(text->second[0]);
        }
        if (!program.draws(gid, blank)) font.not_held_.insert(code);
      }
    } else if (!held.empty()) {
      // Without glyphs but with names, any code whose glyph name is not listed counts as not held,
      // and so does a code with no name at all.
      for (uint32_t code = 0; code < 256; ++code) {
        auto name = names.find(code);
        if (name == names.end() || !held.count(name->second)) font.not_held_.insert(code);
      }
    }

    if (widths.isArray()) {
      // A simple font's codes are bytes: a first code past them places no width.
      const uint32_t first = code_number(dict.getKey("/FirstChar")).value_or(0);
      for (int i = 0; i < widths.getArrayNItems() && i < 256 && first < 256; ++i)
        font.widths_[first + static_cast<uint32_t>(i)] = number_of(widths.getArrayItem(i)) * scale;
      // /MissingWidth covers codes outside /Widths, scaled like them.
      font.default_width_ = missing * scale;
    } else if (!type3 && standard_font(base) && standard) {
      // Without /Widths, a standard font's width comes from its standard copy, looked up by the
      // character the encoding gives. A code with no such character gets no width, and because
      // width() returns the fallback's answer, it does not fall through to default_width_.
      font.fallback_ = [standard, base, from_encoding](uint32_t code) -> std::optional<double> {
        auto it = from_encoding.find(code);
        if (it == from_encoding.end()) return std::nullopt;
        return standard(base, it->second);
      };
    }
    font.kind = type3 ? Font::Kind::Type3 : Font::Kind::Simple;
  }
};

namespace {

// Case-insensitive substring test, folding ASCII letters only.
bool has_word(const std::string& name, const char* word) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower.find(word) != std::string::npos;
}

// The face as the file names and describes it; a composite font's descendant says it best.
Font::Style style_of(QPDFObjectHandle dict) {
  // Style is read from the descendant when there is one. The /Flags bits used are the PDF font
  // descriptor's fixed-pitch (1), serif (2), italic (64) and force-bold (262144), and each can
  // also come from the face name, /ItalicAngle or /FontWeight.
  Font::Style s;
  QPDFObjectHandle kids = dict.getKey("/DescendantFonts");
  QPDFObjectHandle described = dict;
  if (kids.isArray() && kids.getArrayNItems() > 0 && kids.getArrayItem(0).isDictionary())
    described = kids.getArrayItem(0);
  QPDFObjectHandle base = described.getKey("/BaseFont");
  if (!base.isName()) base = dict.getKey("/BaseFont");
  if (base.isName()) s.name = base.getName().substr(1);
  if (s.name.size() > 7 && s.name[6] == '+') s.name = s.name.substr(7);
  QPDFObjectHandle d = described.getKey("/FontDescriptor");
  const long long flags = d.isDictionary() && d.getKey("/Flags").isInteger() ? d.getKey("/Flags").getIntValue() : 0;
  const double weight = d.isDictionary() ? number_of(d.getKey("/FontWeight")) : 0;
  const double angle = d.isDictionary() ? number_of(d.getKey("/ItalicAngle")) : 0;
  s.fixed = (flags & 1) != 0 || has_word(s.name, "mono") || has_word(s.name, "courier");
  s.serif = (flags & 2) != 0;
  s.italic = (flags & 64) != 0 || angle != 0 || has_word(s.name, "italic") || has_word(s.name, "oblique");
  s.bold = (flags & 262144) != 0 || weight >= 600 || has_word(s.name, "bold") || has_word(s.name, "black") ||
           has_word(s.name, "heavy");
  return s;
}

}  // namespace

// Two-byte codes over the whole range with no widths and a default width of 0; nothing encodes
// until `add` puts characters in.
std::shared_ptr<Font> Font::identity() {
  auto font = std::make_shared<Font>();
  font->kind = Kind::Composite;
  font->codespace_.push_back({2, 0, 0xFFFF});
  font->default_width_ = 0;
  return font;
}

// Always records a two-byte code and overwrites any earlier mapping of the same code or character.
void Font::add(char32_t c, uint32_t code, double width) {
  widths_[code] = width;
  unicode_[code] = std::u32string(1, c);
  encoding_[c] = Code{code, 2};
}

std::shared_ptr<Font> Font::load(QPDFObjectHandle dict, const StandardWidth& standard, size_t* work) {
  auto font = std::make_shared<Font>();
  if (!dict.isDictionary()) return font;
  font->style = style_of(dict);
  // The font may spend no more than both the page's remaining allowance and kFontWork.
  const size_t allowed = work ? std::min(*work, kFontWork) : kFontWork;
  FontLoader loader{*font, allowed, {}, {}, true};
  // What the font took comes off the page's allowance however the reading ends.
  struct Charge {
    size_t* work;
    size_t allowed;
    const FontLoader& loader;
    ~Charge() {
      // Runs on every return path and on exceptions, taking what the loader spent off the page's
      // allowance.
      if (work) *work -= allowed - loader.work;
    }
  } charge{work, allowed, loader};
  // A font whose maps cost more than a real one's is refused as a whole: its text is not edited.
  auto refused = [&] {
    // Refusal resets every field of the font, then puts back its style, so the caller still knows
    // the face but can encode nothing with it.
    if (loader.refused) *font = Font{};
    font->style = style_of(dict);
    return loader.refused;
  };
  const std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : "";
  if (subtype == "/Type0") {
    loader.composite(dict);
  } else if (subtype == "/Type1" || subtype == "/MMType1" || subtype == "/TrueType" || subtype == "/Type3") {
    loader.simple(dict, standard, subtype == "/Type3");
  }
  if (refused() || font->kind == Kind::Unknown) return font;
  if (dict.getKey("/ToUnicode").isStream()) {
    // The ToUnicode map says what the codes stand for better than the encoding does.
    std::map<uint32_t, std::u32string> from_encoding;
    // ToUnicode is read into an empty map. merge then keeps the ToUnicode entry for any code both
    // maps hold and takes the encoding's entries only for the rest.
    from_encoding.swap(font->unicode_);
    loader.to_unicode(dict.getKey("/ToUnicode"));
    font->unicode_.merge(from_encoding);
    if (refused()) return font;
  }
  // Builds the reverse map from character to code. Composite codes outside every code-space range
  // are skipped, as are codes whose glyph is missing or that have no width. emplace walks codes in
  // ascending order, so the lowest code of a character wins.
  for (const auto& [code, c] : font->unicode_) {
    size_t length = 1;
    if (font->kind == Kind::Composite) {
      length = 0;
      for (const Range& r : font->codespace_)
        if (code >= r.low && code <= r.high) length = r.length;
      if (length == 0) continue;
    }
    if (font->not_held_.count(code) || loader.lacks_cid_glyph(code, c) || !font->width(code)) continue;
    if (c.size() == 1) font->encoding_.emplace(c[0], Code{code, length});
    else font->ligatures_.emplace(c, Code{code, length});
  }
  // Subsets seldom say they are fixed-pitch; their widths do.
  std::set<double> drawn;
  // Widths are rounded to 1e-4 before comparing. One distinct positive width across at least three
  // entries marks the font monospaced; zero widths count toward the three.
  for (const auto& [code, w] : font->widths_)
    if (w > 0) drawn.insert(std::round(w * 1e4));
  QPDFObjectHandle descriptor = dict.getKey("/FontDescriptor");
  const bool flagged = descriptor.isDictionary() && descriptor.getKey("/Flags").isInteger() &&
                       (descriptor.getKey("/Flags").getIntValue() & 1) != 0;
  font->monospaced = flagged || (drawn.size() == 1 && font->widths_.size() >= 3);
  return font;
}

std::vector<Font::Code> Font::split(std::string_view bytes) const {
  std::vector<Code> out;
  // A simple font's codes are single bytes.
  if (kind != Kind::Composite) {
    for (unsigned char b : bytes) out.push_back({b, 1});
    return out;
  }
  // Each code takes the shortest prefix of 1 to 4 bytes that falls in a range of that length. With
  // ranges {1, 0..7F} and {2, 8140..FFFF}, the bytes 41 81 40 split into 0x41 and 0x8140. Bytes in
  // no range take the shortest range's length, or what remains; an empty code space counts as
  // four.
  size_t shortest = 4;
  for (const Range& r : codespace_) shortest = std::min(shortest, r.length);
  size_t at = 0;
  while (at < bytes.size()) {
    size_t length = 0;
    for (size_t n = 1; n <= 4 && at + n <= bytes.size() && length == 0; ++n) {
      const uint32_t v = big_endian(bytes.substr(at, n));
      for (const Range& r : codespace_)
        if (r.length == n && v >= r.low && v <= r.high) length = n;
    }
    if (length == 0) length = std::min(shortest, bytes.size() - at);
    out.push_back({big_endian(bytes.substr(at, length)), length});
    at += length;
  }
  return out;
}

// A composite code goes through its CID (an unmapped code becomes CID 0); a simple code is its own
// key. /W or /Widths comes first, then the standard fallback on the raw code, then the default.
std::optional<double> Font::width(uint32_t code) const {
  if (kind == Kind::Unknown) return std::nullopt;
  uint32_t key = code;
  if (kind == Kind::Composite && !identity_cids_) {
    auto it = cids_.find(code);
    key = it == cids_.end() ? 0 : it->second;
  }
  if (auto it = widths_.find(key); it != widths_.end()) return it->second;
  if (fallback_) return fallback_(code);
  return default_width_;
}

std::optional<double> Font::reader_width(uint32_t code) const {
  std::optional<double> w = width(code);
  if (!w) return w;
  const double thousandths = *w * 1000;
  // A Type 3 font's widths, scaled by its matrix, are rounded to whole thousandths.
  if (kind == Kind::Type3) return std::round(thousandths) / 1000;
  return std::trunc(thousandths + (thousandths >= 0 ? 1e-3 : -1e-3)) / 1000;
}

// Writes the low `length` bytes big-endian, so code 0x0102 with length 2 gives 01 02, and with
// length 1 gives 02.
std::string Font::bytes(uint32_t code, size_t length) const {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[length - 1 - i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return out;
}

std::optional<Font::Code> Font::encode(char32_t c) const {
  auto it = encoding_.find(c);
  if (it == encoding_.end()) return std::nullopt;
  return it->second;
}

// At each position it tries a three-, then a two-character ligature before a single character. A
// space with no code gets the placeholder {0, 0}, and every other unencodable character is
// collected once into `missing`. `missing` is not cleared, so anything already in it makes the
// result false.
bool Font::encode_text(std::u32string_view text, std::vector<Code>& out, std::u32string& missing) const {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (size_t n = 3; n >= 2 && !done; --n) {
      if (i + n > text.size()) continue;
      auto it = ligatures_.find(std::u32string(text.substr(i, n)));
      if (it != ligatures_.end()) {
        out.push_back(it->second);
        i += n;
        done = true;
      }
    }
    if (done) continue;
    if (std::optional<Code> code = encode(text[i])) out.push_back(*code);
    else if (text[i] == ' ') out.push_back({0, 0});
    else if (missing.find(text[i]) == std::u32string::npos) missing.push_back(text[i]);
    ++i;
  }
  return missing.empty();
}

// A code with no mapping reads as empty text.
std::u32string Font::text(uint32_t code) const {
  auto it = unicode_.find(code);
  return it == unicode_.end() ? std::u32string() : it->second;
}

// Learns a code from what a reader saw. Text of more than three characters is rejected, and so is
// a code with no width. When the font's own map says something else, that map wins; otherwise the
// reverse entry is overwritten.
void Font::learn(uint32_t code, size_t length, const std::u32string& text) {
  if (text.empty() || text.size() > 3 || !width(code)) return;
  // What the font says the code stands for wins over a reader that saw only part of a ligature.
  if (auto it = unicode_.find(code); it != unicode_.end() && it->second != text) return;
  if (text.size() == 1) encoding_.insert_or_assign(text[0], Code{code, length});
  else ligatures_.insert_or_assign(text, Code{code, length});
}

}  // namespace quorvel::content
