#include "core/search.h"

#include <algorithm>
#include <string>

#include "core/search_cache.h"

namespace quorvel::search {
namespace {

using regex::Pattern;

// Russian readers type е for ё: without case, both read as е. The two letters take two bytes
// each in UTF-8 (ё D1 91, е D0 B5; Ё D0 81, Е D0 95), so a folded text keeps every offset.
bool holds_yo(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
    if ((a == 0xD1 && b == 0x91) || (a == 0xD0 && b == 0x81)) return true;
  }
  return false;
}

std::string fold_yo(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    auto& a = reinterpret_cast<unsigned char&>(out[i]);
    auto& b = reinterpret_cast<unsigned char&>(out[i + 1]);
    if (a == 0xD1 && b == 0x91) {
      a = 0xD0, b = 0xB5;
      ++i;
    } else if (a == 0xD0 && b == 0x81) {
      a = 0xD0, b = 0x95;
      ++i;
    }
  }
  return out;
}

// The query's е also finds е with a combining diaeresis after it, the other way to write ё.
std::string literal_yo(std::string_view folded) {
  std::string out;
  const std::string quoted = regex::literal(folded);
  for (size_t i = 0; i < quoted.size(); ++i) {
    out.push_back(quoted[i]);
    const auto a = static_cast<unsigned char>(quoted[i]);
    if (a == 0xD0 && i + 1 < quoted.size()) {
      const auto b = static_cast<unsigned char>(quoted[i + 1]);
      if (b == 0xB5 || b == 0x95) {
        out.push_back(quoted[++i]);
        out += "\\u0308?";
      }
    }
  }
  return out;
}

Pattern compile_query(std::string_view raw, const Options& options) {
  const bool caseless = !options.case_sensitive;
  const std::string folded = caseless ? fold_yo(raw) : std::string(raw);
  const std::string_view query = folded;
  if (!options.regex) {
    std::string source = regex::literal(query);
    if (caseless) {
      std::string with_marks = literal_yo(query);
      // Only a needle that is UTF-8 reads the mark; a byte needle keeps to its bytes.
      if (with_marks != source && Pattern(with_marks, caseless, Pattern::Text::Unicode).valid())
        source = std::move(with_marks);
    }
    // A hit must not touch a word character on either side, whatever its own ends are.
    if (options.whole_word) source = "(?<!\\w)(?:" + source + ")(?!\\w)";
    Pattern unicode(source, caseless, Pattern::Text::Unicode);
    if (unicode.valid()) return unicode;
    // A needle that is no UTF-8 still finds its bytes.
    return Pattern(source, caseless);
  }
  if (!options.whole_word) return Pattern(query, caseless, Pattern::Text::Unicode);
  // Wrapping could turn an invalid pattern such as "a)|(b" into a valid one: the bare pattern
  // must compile on its own first.
  if (!Pattern(query, caseless, Pattern::Text::Unicode).valid()) return Pattern();
  std::string wrapped = "\\b(?:";
  wrapped.append(query);
  wrapped.append(")\\b");
  return Pattern(wrapped, caseless, Pattern::Text::Unicode);
}

// The two forms of page text as building a hit sees them: a run's text and box, the union of
// its characters' boxes over a byte range, and its whole character list.
struct PlainRun {
  const TextRun& run;
  std::string_view text() const { return run.text; }
  Box box() const { return {run.left, run.top, run.right, run.bottom}; }
  bool chars_box(size_t begin, size_t end, Box& out) const {
    bool found = false;
    for (const CharBox& c : run.chars) {
      if (c.offset < begin || c.offset >= end) continue;
      if (!found) {
        out = {c.left, c.top, c.right, c.bottom};
        found = true;
      } else {
        out.left = std::min(out.left, c.left);
        out.top = std::max(out.top, c.top);
        out.right = std::max(out.right, c.right);
        out.bottom = std::min(out.bottom, c.bottom);
      }
    }
    return found;
  }
  std::vector<CharBox> chars() const { return run.chars; }
};

struct KeptRun {
  const CachedPage& page;
  size_t index;
  std::string_view text() const { return page.text(index); }
  Box box() const { return page.box(index); }
  bool chars_box(size_t begin, size_t end, Box& out) const { return page.chars_box(index, begin, end, out); }
  std::vector<CharBox> chars() const { return page.chars(index); }
};

// The hits `found` in one run's text, appended until `out` holds `max`; true when it got there.
template <class Run>
bool append_hits(std::vector<DocMatch>& out, int page, size_t run_index, const Run& run,
                 const std::vector<Match>& found, size_t max) {
  const std::string_view text = run.text();
  for (const Match& hit : found) {
    DocMatch m;
    m.page = page;
    m.run = run_index;
    m.offset = hit.offset;
    m.length = hit.length;
    m.text = std::string(text);
    Box box;
    // The box narrows to the hit's characters; without any, the run's box and characters stay.
    if (!run.chars_box(hit.offset, hit.offset + hit.length, box)) {
      box = run.box();
      m.chars = run.chars();
    }
    m.left = box.left;
    m.top = box.top;
    m.right = box.right;
    m.bottom = box.bottom;
    out.push_back(std::move(m));
    if (out.size() >= max) return true;
  }
  return false;
}

// A page's hits, run by run. A plain query is matched once over the page's runs joined by line
// feeds, which it cannot match across, rather than once a run: a manual's page has a hundred.
template <class Runs>
bool search_runs(std::vector<DocMatch>& out, int page, size_t count, const Runs& run, const Query& query, size_t max) {
  if (out.size() >= max) return true;
  if (!query.plain() || count < 2) {
    for (size_t r = 0; r < count; ++r)
      if (append_hits(out, page, r, run(r), query.find(run(r).text()), max)) return true;
    return out.size() >= max;
  }
  std::string joined;
  std::vector<size_t> starts(count);
  for (size_t r = 0; r < count; ++r) {
    starts[r] = joined.size();
    joined += run(r).text();
    joined.push_back('\n');
  }
  const std::vector<Match> found = query.find(joined);
  size_t at = 0;
  while (at < found.size()) {
    const size_t r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), found[at].offset) - starts.begin()) - 1;
    const size_t end = starts[r] + run(r).text().size();
    std::vector<Match> in_run;
    for (; at < found.size() && found[at].offset < end; ++at)
      if (found[at].offset + found[at].length <= end) in_run.push_back({found[at].offset - starts[r], found[at].length});
    // A hit on the line feed after the run belongs to no run.
    for (; at < found.size() && found[at].offset <= end && (r + 1 == count || found[at].offset < starts[r + 1]); ++at) {
    }
    if (append_hits(out, page, r, run(r), in_run, max)) return true;
  }
  return out.size() >= max;
}

}  // namespace

Query::Query(std::string_view query, const Options& options)
    : fold_yo_(!options.case_sensitive),
      plain_(!options.regex && query.find_first_of("\r\n") == std::string_view::npos) {
  if (!query.empty()) pattern_ = compile_query(query, options);
}

std::vector<Match> Query::find(std::string_view text) const {
  std::vector<Match> out;
  std::string folded;
  if (fold_yo_ && holds_yo(text)) {
    folded = fold_yo(text);
    text = folded;
  }
  const bool ok = pattern_.for_each_match(text, [&](std::span<const regex::Group> groups) {
    if (groups[0].length > 0) out.push_back(Match{groups[0].offset, groups[0].length});
    return true;
  });
  if (!ok) out.clear();
  return out;
}

std::vector<Match> find_all(std::string_view text, std::string_view needle, const Options& options) {
  return Query(needle, options).find(text);
}

bool search_page(int page, const TextPage& text, const Query& query, size_t max, std::vector<DocMatch>& out) {
  return search_runs(out, page, text.runs.size(), [&](size_t r) { return PlainRun{text.runs[r]}; }, query, max);
}

bool search_page(int page, const CachedPage& text, const Query& query, size_t max, std::vector<DocMatch>& out) {
  return search_runs(out, page, text.run_count(), [&](size_t r) { return KeptRun{text, r}; }, query, max);
}

std::vector<DocMatch> search_document(const IDocument& doc, std::string_view query, const Options& options,
                                      size_t max) {
  std::vector<DocMatch> out;
  if (query.empty() || max == 0) return out;
  const int pages = doc.page_count();
  if (pages <= 0) return out;
  const Query compiled(query, options);
  if (!compiled.valid()) return out;
  for (int p = 0; p < pages; ++p) {
    // The characters' boxes only for a page with a hit, whose boxes narrow to them.
    const size_t before = out.size();
    bool full = search_page(p, doc.extract_run_text(p), compiled, max, out);
    if (out.size() > before) {
      out.resize(before);
      full = search_page(p, doc.extract_text(p), compiled, max, out);
    }
    if (full) break;
  }
  return out;
}

}  // namespace quorvel::search
