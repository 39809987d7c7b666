#include "core/pii_redaction.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/extract.h"

namespace quorvel::extract {

namespace {

// The text without white space, no-break spaces included; with `dehyphen`, also without a
// hyphen that ends a line, as readers that join such lines read it.
std::string without_spaces(std::string_view s, bool dehyphen = false) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (dehyphen && c == '-' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s.compare(i, 2, "\xc2\xa0") == 0) {
      ++i;
      continue;
    }
    if (s.compare(i, 3, "\xe2\x80\xaf") == 0) {
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The values the patterns find that stand as whole tokens (a sum the patterns take out of a
// longer number, "2.10" of "11.11.2.10", is no value to black out), also where a line end cuts
// one.
std::vector<std::string> values_in(const std::string& text) {
  std::vector<std::string> out;
  auto add = [&](const std::string& v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  };
  for (const Entity& e : extract_entities(text))
    if (holds_token(text, e.value)) add(e.value);
  for (const Entity& e : entities_across_lines(text)) add(e.value);
  return out;
}

// Whether anything of the five kinds is still there after the edit: any value the finder finds
// now (it trims what it matches, and reads joined lines, so a value may come back in a slightly
// different text) but those of `before`, or one of the page's values standing as a token of its
// own.
bool readable(const std::string& text, const std::vector<std::string>& values,
              const std::vector<std::string>& before = {}) {
  for (const std::string& v : values_in(text))
    if (std::find(before.begin(), before.end(), v) == before.end()) return true;
  for (const std::string& v : values)
    if (holds_token(text, v)) return true;
  return false;
}

}  // namespace

RedactionOutcome redact_personal_data(IDocument& doc, const RedactionHooks& hooks) {
  RedactionOutcome o;
  const int n = doc.page_count();
  auto progress = [&](int64_t done) {
    if (hooks.progress) hooks.progress(done, 4LL * n);
  };
  auto fail = [&](int page) {
    o.unredacted = page;
    return o;
  };
  auto stop = [&] {
    if (!hooks.cancelled || !hooks.cancelled()) return false;
    o.stopped = true;
    return true;
  };
  // Every page's own values first; then every value found anywhere is looked for on every page,
  // by the same whole-token rule: it is readable wherever it stands as a token, not only where
  // the patterns met it. Each page is read once by each reader: qpdf's reading of the content
  // and the links goes through the file in one pass, and a page's values are boxed from the
  // PDFium text read for them.
  std::vector<std::string> texts(static_cast<size_t>(n)), shown_of(static_cast<size_t>(n));
  std::vector<std::vector<std::string>> own(static_cast<size_t>(n));
  std::map<int, std::vector<annot::Rect>> kept;
  std::map<int, std::vector<std::string>> spaced;
  std::vector<int> all(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) all[static_cast<size_t>(i)] = i;
  bool ended = false;  // stopped, or failed on a page
  size_t visited = 0;
  std::map<int, std::vector<std::string>> uris;  // the link targets of each page that has any
  doc.visit_shown_pages(all, [&](size_t k, IDocument::ShownPage&& read) {
    ++visited;
    std::optional<std::string>& shown = read.text;
    if (!read.uris.empty()) uris[all[k]] = std::move(read.uris);
    const int i = all[k];
    const size_t at = k;
    if (stop()) return !(ended = true);
    progress(i);
    // A page the content reader cannot read may show what PDFium does not.
    if (!shown) {
      fail(i);
      return !(ended = true);
    }
    // The characters' boxes only for a page that holds a value (read below).
    texts[at] = page_text(doc.extract_run_text(i));
    // Values only the content's own strings hold have no place PDFium knows: no box for them.
    const std::string plain = without_spaces(texts[at]), joined = without_spaces(texts[at], true);
    own[at] = values_in(texts[at]);
    // What a reader in content order finds beyond PDFium's values is the same text read with
    // other spaces ("[1,10)" for "[1, 10)"): no value, and the check after the edit lets it be.
    for (const std::string& v : values_in(*shown)) {
      if (std::find(own[at].begin(), own[at].end(), v) != own[at].end()) continue;
      const std::string bare = without_spaces(v);
      if (plain.find(bare) == std::string::npos && joined.find(bare) == std::string::npos) {
        fail(i);
        return !(ended = true);
      }
      spaced[i].push_back(v);
    }
    o.found.insert(own[at].begin(), own[at].end());
    // The boxes of the page's own values now, while its characters are at hand: keeping the
    // characters of every such page for later would cost more than the file.
    if (!own[at].empty()) kept.emplace(i, pii_rects(doc.extract_text(i), own[at]));
    shown_of[at] = std::move(*shown);
    return true;
  });
  if (ended) return o;
  if (visited < all.size()) return fail(static_cast<int>(visited));  // a page never read
  std::vector<std::pair<int, std::vector<annot::Rect>>> work;
  std::vector<std::vector<std::string>> values_of;
  for (int i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i);
    if (stop()) return o;
    progress(n + i);
    std::vector<std::string> values = std::move(own[at]);
    const size_t own_count = values.size();
    for (const std::string& v : o.found)
      if (std::find(values.begin(), values.end(), v) == values.end() &&
          (holds_token(texts[at], v) || holds_token(shown_of[at], v)))
        values.push_back(v);
    if (values.empty()) continue;
    // A page that other pages' values name too is read again for the characters' boxes.
    auto page = kept.find(i);
    std::vector<annot::Rect> rects;
    if (page != kept.end() && values.size() == own_count) rects = std::move(page->second);
    else rects = pii_rects(doc.extract_text(i), values);
    if (page != kept.end()) kept.erase(page);
    if (rects.empty()) return fail(i);
    work.emplace_back(i, std::move(rects));
    values_of.push_back(std::move(values));
  }
  kept.clear();
  texts = {};
  shown_of = {};
  if (hooks.commit && !hooks.commit()) {
    o.stopped = true;
    return o;
  }
  if (work.empty()) return o;
  const std::vector<int> painted = doc.redact_pages(work);
  for (size_t k = 0; k < work.size(); ++k)
    if (k < painted.size() && painted[k] > 0 && hooks.edited) hooks.edited(work[k].first);
  std::vector<int> pages;
  for (size_t k = 0; k < work.size(); ++k) {
    if (k >= painted.size() || painted[k] <= 0) return fail(work[k].first);
    o.count += painted[k];
    pages.push_back(work[k].first);
  }
  // Every edited page read back both ways: PDFium's text, and every string the content shows.
  int unread = -1;
  size_t checked = 0;
  doc.visit_shown_pages(pages, [&](size_t k, IDocument::ShownPage&& read) {
    ++checked;
    const std::optional<std::string>& shown = read.text;
    // The edit may have taken links off the page: what is left of them is checked below.
    uris.erase(pages[k]);
    if (!read.uris.empty()) uris[pages[k]] = std::move(read.uris);
    const std::vector<std::string>& values = values_of[k];
    progress(2LL * n + pages[k]);
    const auto seen = spaced.find(pages[k]);
    if (!shown || readable(*shown, values, seen != spaced.end() ? seen->second : std::vector<std::string>()) ||
        readable(page_text(doc.extract_text(pages[k])), values)) {
      unread = pages[k];
      return false;
    }
    return true;
  });
  if (unread >= 0) return fail(unread);
  if (checked < pages.size()) return fail(pages[checked]);
  // A link anywhere may still name a value in its target (a mailto address).
  for (const auto& [page, targets] : uris) {
    progress(3LL * n + page);
    for (const std::string& uri : targets)
      for (const std::string& v : o.found)
        if (holds_token(uri, v)) return fail(page);
  }
  o.boxes = std::move(work);
  return o;
}

}  // namespace quorvel::extract
