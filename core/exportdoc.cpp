/*
 * Renders a document's pages as plain text or as an HTML page, each page headed by its 1-based
 * number and holding its non-empty text runs in order. Both take the page count and read each
 * page's runs by its zero-based index; the HTML path escapes run text and, when `word` is set,
 * adds Office namespaces to the html element.
 */
#include "core/exportdoc.h"
#include "core/c_locale.h"


namespace quorvel::exportdoc {

namespace {

// Only <, > and & are replaced, because run text is placed only between tags, never inside
// attributes.
void append_escaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string to_text(const IDocument& doc) {
  std::string out;
  const int n = doc.page_count();
  for (int p = 1; p <= n; ++p) {
    out += "--- стр. ";
    append_int(out, p);
    out += " ---\n";
    std::string page;
    for (const TextRun& run : doc.extract_run_text(p - 1).runs) {
      if (run.text.empty()) continue;
      // A line feed goes only between kept runs, so skipped empty runs leave no blank lines.
      if (!page.empty()) page += '\n';
      page += run.text;
    }
    out += page;
    // Pages are separated by a blank line, so two pages give "--- стр. 1 ---\nA\n\n--- стр. 2
    // ---\nB\n".
    if (p < n) out += "\n\n";
  }
  // A document without pages yields an empty string, not a lone line feed.
  if (!out.empty()) out += '\n';
  return out;
}

std::string to_html(const IDocument& doc, bool word) {
  std::string out = "<!DOCTYPE html>\n";
  out += word ? "<html xmlns:o='urn:schemas-microsoft-com:office:office' "
                "xmlns:w='urn:schemas-microsoft-com:office:word' "
                "xmlns='http://www.w3.org/TR/REC-html40'>\n"
              : "<html>\n";
  out += "<head><meta charset='utf-8'><title>Quorvel export</title>\n";
  out += "<style>body{font-family:sans-serif;margin:2em}section{margin:0 0 2em}h2{color:#555;"
         "font-size:0.9em}p{margin:0.2em 0}</style></head>\n<body>\n";
  const int n = doc.page_count();
  for (int p = 1; p <= n; ++p) {
    out += "<section><h2>Страница ";
    append_int(out, p);
    out += "</h2>\n";
    for (const TextRun& run : doc.extract_run_text(p - 1).runs) {
      if (run.text.empty()) continue;
      out += "<p>";
      append_escaped(out, run.text);
      out += "</p>\n";
    }
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace quorvel::exportdoc
