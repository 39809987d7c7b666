// Text replacement over the installed TeX manuals. From sampled pages of each manual, words are
// taken (every ligature word of the page and one more) and each is replaced by its upper-case
// form, by a word of the same length and by a longer one made of its own letters. Prints the
// share of occurrences replaced, what was left and why, the pixels that changed outside the edited
// lines of the paragraphs (2 points of anti-aliasing margin), the other lines pdftotext reads
// differently, and how often it reads the edited lines other than as the original with the word
// replaced. The office documents of tests/data/office follow. Usage: bench_replace_text [pages per manual, default 24];
// BENCH_VERBOSE=1 lists each replacement that left something; BENCH_MANUAL=name takes only the
// manuals whose file name holds it; BENCH_KEEP=folder keeps the edited office documents there.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/raster.h"
#include "core/engine.h"
#include "core/search.h"
#include "source_root.h"
#include "tex_manuals.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct Box {
  double x0, y0, x1, y1;
  std::string first;  // a character's text (UTF-8) and what follows it: "п" and "н" have one box
};

std::vector<Box> hit_boxes(const IDocument& doc, int page, const std::string& word) {
  std::vector<Box> out;
  search::Options exact;
  exact.case_sensitive = true;
  for (const TextRun& run : doc.extract_text(page).runs) {
    for (const search::Match& m : search::find_all(run.text, word, exact)) {
      Box b{1e9, 1e9, -1e9, -1e9, {}};
      for (const CharBox& c : run.chars) {
        if (c.offset < m.offset || c.offset >= m.offset + m.length) continue;
        b = {std::min(b.x0, c.left), std::min(b.y0, c.bottom), std::max(b.x1, c.right), std::max(b.y1, c.top), {}};
      }
      if (b.x0 < b.x1) out.push_back(b);
    }
  }
  return out;
}

// Pixels outside every box (widened by 2 points) whose colour differs by more than a faint edge;
// `where` spans them (page points from the bottom).
int differing_outside(const Raster& a, const Raster& b, const std::vector<Box>& boxes, double page_height,
                      Box& where) {
  where = {1e9, 1e9, -1e9, -1e9, {}};
  if (a.width == 0) return -1;  // poppler drew nothing
  return test::differing_outside(
      a, b, page_height,
      [&](double px, double py) {
        for (const Box& r : boxes)
          if (px >= r.x0 - 2 && px <= r.x1 + 2 && py >= r.y0 - 2 && py <= r.y1 + 2) return true;
        return false;
      },
      [&](double x, double y) {
        where = {std::min(where.x0, x), std::min(where.y0, y), std::max(where.x1, x), std::max(where.y1, y), {}};
      });
}


std::vector<Box> char_boxes(const IDocument& doc, int page) {
  std::vector<Box> out;
  for (const TextRun& run : doc.extract_text(page).runs)
    for (const CharBox& c : run.chars)
      if (c.right > c.left)
        out.push_back({c.left, c.bottom, c.right, c.top,
                       c.offset < run.text.size() ? run.text.substr(c.offset, 4) : std::string()});
  return out;
}

// The parts of lines where characters changed place, before or after (a replaced word, the
// words moved along its line or on to the next lines of its paragraph): the span of the changed
// characters along each such line, as high as the line's characters reach. `words` are the
// replaced and the new words.
std::vector<Box> edited_bands(const std::vector<Box>& before, const std::vector<Box>& after, const std::vector<Box>& words) {
  auto same = [](const Box& a, const Box& b) {
    return a.first == b.first && std::fabs(a.x0 - b.x0) < 0.001 && std::fabs(a.x1 - b.x1) < 0.001 &&
           std::fabs(a.y0 - b.y0) < 0.001 && std::fabs(a.y1 - b.y1) < 0.001;
  };
  std::vector<Box> changed = words;
  for (const auto* set : {&before, &after}) {
    const std::vector<Box>& other = set == &before ? after : before;
    for (const Box& c : *set)
      if (!std::any_of(other.begin(), other.end(), [&](const Box& o) { return same(c, o); })) changed.push_back(c);
  }
  std::sort(changed.begin(), changed.end(), [](const Box& a, const Box& b) { return a.y0 + a.y1 < b.y0 + b.y1; });
  std::vector<Box> bands;
  std::vector<double> mids;
  for (const Box& c : changed) {
    const double mid = (c.y0 + c.y1) / 2, h = c.y1 - c.y0;
    if (!bands.empty() && std::fabs(mid - mids.back()) < std::max(h, bands.back().y1 - bands.back().y0) * 0.4) {
      Box& b = bands.back();
      b = {std::min(b.x0, c.x0), std::min(b.y0, c.y0), std::max(b.x1, c.x1), std::max(b.y1, c.y1), {}};
      continue;
    }
    bands.push_back(c);
    mids.push_back(mid);
  }
  // As high and low as the characters of the line reach, those that stayed too.
  for (size_t i = 0; i < bands.size(); ++i) {
    const double h = bands[i].y1 - bands[i].y0;
    for (const auto* set : {&before, &after})
      for (const Box& c : *set)
        if (std::fabs((c.y0 + c.y1) / 2 - mids[i]) < h * 0.4) {
          bands[i].y0 = std::min(bands[i].y0, c.y0);
          bands[i].y1 = std::max(bands[i].y1, c.y1);
        }
  }
  return bands;
}

// A page's lines as pdftotext reads them, in its order, with where they stand (page points from
// the bottom).
struct TextLine {
  Box at;
  std::string text;
};

std::string unescaped(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

std::vector<TextLine> text_lines(const std::string& path, int page, double height) {
  std::vector<TextLine> out;
  const std::string n = std::to_string(page + 1);
  std::string xml;
  if (run_program({"pdftotext", "-f", n, "-l", n, "-enc", "UTF-8", "-bbox-layout", path, "-"}, &xml) != 0) return out;
  static const std::regex line_re(R"re(<line xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">)re");
  static const std::regex word_re(R"re(<word [^>]*>([^<]*)</word>)re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), line_re), e; it != e; ++it) {
    const size_t from = static_cast<size_t>(it->position() + it->length());
    const size_t to = xml.find("</line>", from);
    TextLine l;
    l.at = {std::stod((*it)[1]), height - std::stod((*it)[4]), std::stod((*it)[3]), height - std::stod((*it)[2]), {}};
    const std::string body = xml.substr(from, to == std::string::npos ? std::string::npos : to - from);
    for (std::sregex_iterator w(body.begin(), body.end(), word_re); w != std::sregex_iterator(); ++w)
      l.text += (l.text.empty() ? "" : " ") + unescaped((*w)[1]);
    out.push_back(std::move(l));
  }
  return out;
}

// pdftotext's reading of an edited page against the original's: the edited lines (those at the
// height of a band: a line whose last word went on may no longer reach it) together, which must read as the original's with `a` replaced by `b` everywhere,
// in order; and the other lines, of which those `after` lacks are counted.
struct Reading {
  bool edited_in_order = true;
  int rest_lost = 0;
};

Reading compare_reading(const std::vector<TextLine>& before, const std::vector<TextLine>& after,
                        const std::vector<Box>& bands, const std::string& a, const std::string& b, bool replaced_all,
                        bool verbose) {
  auto edited = [&](const TextLine& l) {
    return std::any_of(bands.begin(), bands.end(), [&](const Box& r) {
      const double overlap = std::min(r.y1, l.at.y1) - std::max(r.y0, l.at.y0);
      return overlap > (l.at.y1 - l.at.y0) * 0.3;
    });
  };
  // A longer entry may take the place of leader dots: rows of them match whatever their length.
  static const std::regex leaders("( \\.)+ ");
  auto flat = [](const std::string& s) { return std::regex_replace(s, leaders, " . "); };
  std::string was, now;
  std::vector<std::string> kept;
  for (const TextLine& l : after) {
    if (edited(l)) now += (now.empty() ? "" : " ") + l.text;
    else kept.push_back(l.text);
  }
  Reading r;
  for (const TextLine& l : before) {
    if (edited(l)) {
      was += (was.empty() ? "" : " ") + l.text;
      continue;
    }
    if (l.text.find(a) != std::string::npos || (!b.empty() && l.text.find(b) != std::string::npos)) continue;
    auto it = std::find(kept.begin(), kept.end(), l.text);
    if (it != kept.end()) {
      kept.erase(it);
      continue;
    }
    ++r.rest_lost;
    if (verbose) std::printf("  line read differently: «%s»\n", l.text.c_str());
  }
  for (size_t p = was.find(a); p != std::string::npos; p = was.find(a, p + b.size())) was.replace(p, a.size(), b);
  r.edited_in_order = !replaced_all || flat(was) == flat(now);
  if (verbose && !r.edited_in_order) std::printf("  edited paragraphs read\n    «%s»\n  for\n    «%s»\n", now.c_str(), was.c_str());
  return r;
}

bool ligature_word(const std::string& w) {
  return w.find("ff") != std::string::npos || w.find("fi") != std::string::npos || w.find("fl") != std::string::npos;
}

// Words of ASCII letters, three or more long, in the order of the page. A word that touches a
// letter or mark outside ASCII is part of a longer one ("Märkisch" drawn with a separate
// dieresis), which other readers read whole: it is not taken.
std::vector<std::string> words_of(const IDocument& doc, int page) {
  std::vector<std::string> out;
  for (const TextRun& run : doc.extract_text(page).runs) {
    std::string w;
    bool touches = false;
    for (char ch : run.text + " ") {
      const auto byte = static_cast<unsigned char>(ch);
      if (std::isalpha(byte)) {
        w += ch;
      } else {
        if (w.size() >= 3 && !touches && byte < 0x80) out.push_back(w);
        w.clear();
        touches = byte >= 0x80;
      }
    }
  }
  return out;
}

struct Tally {
  long found = 0;
  TextReplacement all;
  long pixels = 0, lost = 0, cases = 0, bad_pixels = 0;
  std::pair<long, long> edited{0, 0};  // cases whose edited paragraphs read otherwise, all checked

  // pdftotext's reading of one edit; the edited paragraphs count only where every occurrence
  // was replaced.
  void add(const Reading& read, bool whole) {
    lost += read.rest_lost;
    if (!whole) return;
    ++edited.second;
    edited.first += read.edited_in_order ? 0 : 1;
  }
};

// The code points of UTF-8 text, and back.
std::u32string points(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool letter(char32_t c) { return (c < 0x80 && std::isalpha(static_cast<int>(c))) || (c >= 0x410 && c <= 0x451); }

char32_t upper(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(std::toupper(static_cast<int>(c)));
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  return c == 0x451 ? 0x401 : c;
}

// Words of four letters or more (Latin or Cyrillic) of a page, each once, in the page's order.
std::vector<std::u32string> office_words(const IDocument& doc, int page) {
  std::vector<std::u32string> out;
  for (const TextRun& run : doc.extract_text(page).runs) {
    std::u32string w;
    for (char32_t c : points(run.text) + U" ") {
      if (letter(c)) {
        w += c;
        continue;
      }
      if (w.size() >= 4 && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// The office documents that tests/data/office's script made, in the source the build was made from
// (QUORVEL_TEST_DATA names another tests/data).
std::vector<std::string> office_documents() {
  std::vector<std::string> out;
  const char* data = std::getenv("QUORVEL_TEST_DATA");
  const std::filesystem::path build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  const std::filesystem::path dir =
      (data ? std::filesystem::path(data) : std::filesystem::path(source_root(build)) / "tests/data") / "office";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".pdf") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each office document's words replaced upper-cased, longer by their first two letters, and by a
// word as long of letters the page does not show.
void office_bench(IPdfEngine& engine, int per_document, bool verbose) {
  // "pixels": outside the edited lines of the paragraphs; "lines": the other lines that pdftotext
  // reads differently; "edited": cases whose edited paragraphs pdftotext reads other than as the
  // original with the word replaced, in order, of those where every occurrence was replaced.
  std::printf("\n%-26s %-7s %6s %6s %8s %6s %7s %7s %7s %7s %7s %7s %s\n", "document", "kind", "found", "repl.", "share",
              "moved", "glyph", "room", "edit", "check", "pixels", "lines", "edited read otherwise");
  const char* only = std::getenv("BENCH_MANUAL");
  for (const std::string& path : office_documents()) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (only && name.find(only) == std::string::npos) continue;
    TempDir dir;
    const std::string bytes = read_file(path);
    std::unique_ptr<IDocument> original = engine.open(as_bytes(bytes), "");
    if (!original) continue;
    const int page = 0;
    std::vector<std::u32string> words = office_words(*original, page);
    if (static_cast<int>(words.size()) > per_document) {
      std::vector<std::u32string> some;
      for (int i = 0; i < per_document; ++i) some.push_back(words[i * words.size() / per_document]);
      words = some;
    }
    std::u32string shown;
    for (const TextRun& run : original->extract_text(page).runs) shown += points(run.text);
    std::u32string absent;
    for (char32_t c : std::u32string(U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяqwertyuiopasdfghjklzxcvbnm"))
      if (shown.find(c) == std::u32string::npos) absent += c;
    const Raster before = render_poppler(path, page);
    const double height = original->page_info(page).height;
    const std::vector<TextLine> lines_before = text_lines(path, page, height);
    const std::vector<Box> before_chars = char_boxes(*original, page);
    std::map<std::string, Tally> tallies;
    for (const std::u32string& w32 : words) {
      std::u32string up = w32, longer = w32 + w32.substr(0, 2), other;
      for (char32_t& c : up) c = upper(c);
      const bool cyrillic = w32[0] >= 0x400;
      // Letters of the word's own script that the page lacks.
      std::u32string pool;
      for (char32_t c : absent)
        if ((c >= 0x400) == cyrillic) pool += c;
      for (size_t i = 0; i < w32.size() && !pool.empty(); ++i) other += pool[i % pool.size()];
      const std::string w = utf8(w32);
      std::vector<std::pair<std::string, std::string>> kinds{{"upper", utf8(up)}, {"longer", utf8(longer)}};
      if (!other.empty()) kinds.emplace_back("absent", utf8(other));
      for (const auto& [kind, with] : kinds) {
        if (with == w) continue;
        Tally& t = tallies[kind];
        std::unique_ptr<IDocument> doc = engine.open(as_bytes(bytes), "");
        std::vector<Box> boxes = hit_boxes(*doc, page, w);
        const std::map<int, TextReplacement> done = doc->replace_text_everywhere({page}, w, with);
        TextReplacement all;
        for (const auto& [p, r] : done) all += r;
        t.found += all.replaced + all.left();
        t.all += all;
        if (verbose && all.left() > 0)
          std::printf("  %s %s -> %s: glyph %d room %d edit %d check %d\n", name.c_str(), w.c_str(), with.c_str(),
                      all.missing_glyphs, all.no_room, all.not_editable, all.not_read_back);
        std::vector<Box> words_now = boxes;
        for (const Box& b : hit_boxes(*doc, page, with)) words_now.push_back(b);
        const std::vector<Box> bands = edited_bands(before_chars, char_boxes(*doc, page), words_now);
        boxes.insert(boxes.end(), bands.begin(), bands.end());
        const std::string after = dir.file("after.pdf");
        ++t.cases;
        if (!doc->save_as(after, {})) {
          ++t.bad_pixels;
          continue;
        }
        // BENCH_KEEP=folder keeps each edited document there, to be looked at.
        if (const char* keep = std::getenv("BENCH_KEEP")) {
          std::error_code ec;
          std::filesystem::copy_file(after, std::filesystem::path(keep) / (name + "." + kind + "." + w + ".pdf"),
                                     std::filesystem::copy_options::overwrite_existing, ec);
        }
        Box where;
        const int px = differing_outside(before, render_poppler(after, page), boxes, height, where);
        if (verbose && px > 0)
          std::printf("  %s %s -> %s: %d pixels in x %.0f-%.0f, y %.0f-%.0f\n", name.c_str(), w.c_str(), with.c_str(), px,
                      where.x0, where.x1, where.y0, where.y1);
        t.pixels += std::max(px, 0);
        const Reading read = compare_reading(lines_before, text_lines(after, page, height), bands, w, with,
                                             all.left() == 0, verbose);
        t.add(read, all.left() == 0);
      }
    }
    for (const char* kind : {"upper", "longer", "absent"}) {
      const Tally& t = tallies[kind];
      std::printf("%-26s %-7s %6ld %6ld %7.2f%% %6ld %7ld %7ld %7ld %7ld %7ld %7ld %ld/%ld\n", name.c_str(),
                  kind, t.found, static_cast<long>(t.all.replaced), t.found ? 100.0 * t.all.replaced / t.found : 100.0,
                  static_cast<long>(t.all.moved_words), static_cast<long>(t.all.missing_glyphs),
                  static_cast<long>(t.all.no_room), static_cast<long>(t.all.not_editable),
                  static_cast<long>(t.all.not_read_back), t.pixels, t.lost, t.edited.first, t.edited.second);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int per_manual = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
  // Every occurrence left, with its reason, when asked for.
  const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
  auto engine = make_engine(EngineKind::Pdfium);
  // "held": the share among occurrences whose replacement the font has every glyph for.
  std::printf("%-26s %6s %-6s %6s %6s %8s %8s %6s %7s %7s %7s %7s %7s %7s\n", "manual", "pages", "kind", "found", "repl.",
              "share", "held", "moved", "glyph", "room", "edit", "check", "pixels", "lines");
  const char* only = std::getenv("BENCH_MANUAL");
  // BENCH_OFFICE_ONLY=1 skips the manuals.
  const std::vector<TexManual> manuals = std::getenv("BENCH_OFFICE_ONLY") ? std::vector<TexManual>() : installedTexManuals();
  for (const TexManual& m : manuals) {
    if (only && std::string(m.name).find(only) == std::string::npos) continue;
    TempDir dir;
    // The sampled pages as a document of their own: the same content and fonts, each edit
    // rewriting a small file instead of the whole manual.
    std::unique_ptr<IDocument> whole = engine->open(as_bytes(read_file(m.path)), "");
    if (!whole) continue;
    const int total = whole->page_count();
    whole.reset();
    const int take = std::min(per_manual, total);
    std::string range;
    for (int i = 0; i < take; ++i) range += (i ? "," : "") + std::to_string(1 + static_cast<long long>(i) * total / take);
    const std::string sample = dir.file("sample.pdf");
    if (run_program({"qpdf", "--empty", "--pages", m.path, range, "--", sample}) > 3) continue;
    const std::string bytes = read_file(sample);
    std::map<std::string, Tally> tallies;
    for (int page = 0; page < take; ++page) {
      std::unique_ptr<IDocument> original = engine->open(as_bytes(bytes), "");
      if (!original) break;
      const std::vector<std::string> words = words_of(*original, page);
      std::vector<std::string> chosen;
      for (const std::string& w : words)
        if (ligature_word(w) && std::find(chosen.begin(), chosen.end(), w) == chosen.end()) chosen.push_back(w);
      if (!words.empty()) {
        const std::string& middle = words[words.size() / 2];
        if (std::find(chosen.begin(), chosen.end(), middle) == chosen.end()) chosen.push_back(middle);
      }
      const Raster before = render_poppler(sample, page);
      const double height = original->page_info(page).height;
      const std::vector<TextLine> lines_before = text_lines(sample, page, height);
      const std::vector<Box> before_chars = char_boxes(*original, page);
      for (const std::string& w : chosen) {
        std::string upper = w, same(w.rbegin(), w.rend()), longer = w + w.substr(0, 2);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const auto& [kind, with] : std::vector<std::pair<std::string, std::string>>{
                 {"upper", upper}, {"same", same}, {"longer", longer}}) {
          Tally& t = tallies[kind];
          std::unique_ptr<IDocument> doc = engine->open(as_bytes(bytes), "");
          std::vector<Box> boxes = hit_boxes(*doc, page, w);
          const std::map<int, TextReplacement> done = doc->replace_text_everywhere({page}, w, with);
          TextReplacement all;
          for (const auto& [p, r] : done) all += r;
          t.found += all.replaced + all.left();
          t.all += all;
          if (verbose) {
            for (const auto& [p, r] : done)
              if (r.left() > 0)
                std::printf("  %s p%d %s -> %s: glyph %d room %d edit %d check %d\n", m.name, page + 1, w.c_str(),
                            with.c_str(), r.missing_glyphs, r.no_room, r.not_editable, r.not_read_back);
          }
          // Where words moved along their line or on to the next lines of their paragraph to make
          // room, the parts of those lines they span changed too.
          std::vector<Box> words = boxes;
          for (const Box& b : hit_boxes(*doc, page, with)) words.push_back(b);
          const std::vector<Box> bands = edited_bands(before_chars, char_boxes(*doc, page), words);
          boxes.insert(boxes.end(), bands.begin(), bands.end());
          const std::string after = dir.file("after.pdf");
          ++t.cases;
          if (!doc->save_as(after, {})) {
            ++t.bad_pixels;
            continue;
          }
          Box where;
          const int px = differing_outside(before, render_poppler(after, page), boxes, height, where);
          if (verbose && px > 0) {
            std::printf("  %s p%d %s -> %s: %d pixels in x %.0f-%.0f, y %.0f-%.0f\n", m.name, page + 1, w.c_str(),
                        with.c_str(), px, where.x0, where.x1, where.y0, where.y1);
          }
          t.pixels += std::max(px, 0);
          t.bad_pixels += px != 0 ? 1 : 0;
          const Reading read = compare_reading(lines_before, text_lines(after, page, height), bands, w, with,
                                               all.left() == 0, verbose);
          t.add(read, all.left() == 0);
        }
      }
    }
    for (const char* kind : {"upper", "same", "longer"}) {
      const Tally& t = tallies[kind];
      std::string missing;
      for (char32_t c : t.all.missing) missing += c < 128 ? std::string(1, static_cast<char>(c)) : "?";
      // Edits whose edited paragraphs pdftotext reads other than with the word replaced, in
      // order, of those checked (pages where every occurrence was replaced).
      const std::string edited =
          "edited paragraphs read otherwise: " + std::to_string(t.edited.first) + "/" + std::to_string(t.edited.second);
      const long held = t.found - t.all.missing_glyphs;
      std::printf("%-26s %6d %-6s %6ld %6ld %7.2f%% %7.2f%% %6ld %7ld %7ld %7ld %7ld %7ld %7ld %s%s\n", m.name, take, kind,
                  t.found, static_cast<long>(t.all.replaced), t.found ? 100.0 * t.all.replaced / t.found : 100.0,
                  held > 0 ? 100.0 * t.all.replaced / held : 100.0, static_cast<long>(t.all.moved_words), static_cast<long>(t.all.missing_glyphs),
                  static_cast<long>(t.all.no_room), static_cast<long>(t.all.not_editable),
                  static_cast<long>(t.all.not_read_back), t.pixels, t.lost, edited.c_str(),
                  missing.empty() ? "" : ("; missing: " + missing).c_str());
      std::fflush(stdout);
    }
  }
  office_bench(*engine, per_manual * 2, verbose);
  return 0;
}
