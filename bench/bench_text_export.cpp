// Reading a whole manual's text, ours beside MuPDF in the same run: the text export against
// `mutool draw -F txt`, and a search of the whole document for a word that stands on one late
// page against mutool's text piped through grep. Each figure is the median of interleaved
// rounds; processor seconds are printed beside wall-clock ones, since a loaded machine moves
// the latter most.
//
//   bench_text_export [pdf=fullrefman.pdf] [word=stayOnTop] [rounds=3]
// BENCH_TEXT_OUT=file keeps the exported text there, to compare two builds' output.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/tex_manuals.h"
#include "bench/timed_run.h"
#include "common/fixtures.h"
#include "core/engine.h"
#include "core/exportdoc.h"
#include "core/search.h"
#include "core/search_cache.h"

using namespace quorvel;

namespace {

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

Timing timed(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_now();
  fn();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_now() - c0};
}

Timing peer(const std::vector<std::string>& argv) {
  int status = 0;
  double cpu = 0;
  const double wall = timed_run(argv, status, cpu);
  if (status != 0) std::fprintf(stderr, "peer exited with %d: %s\n", status, argv.back().c_str());
  return {wall, cpu};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  const char* what;
  std::vector<Timing> ours, theirs;
  void print() const {
    std::vector<double> ow, oc, tw, tc;
    for (const Timing& t : ours) ow.push_back(t.wall), oc.push_back(t.cpu);
    for (const Timing& t : theirs) tw.push_back(t.wall), tc.push_back(t.cpu);
    const double a = median(ow), b = median(tw), ac = median(oc), bc = median(tc);
    std::printf("%-34s ours %7.2f s (cpu %7.2f)  peer %7.2f s (cpu %7.2f)  ratio %.2fx (cpu %.2fx)\n", what, a, ac,
                b, bc, b > 0 ? a / b : 0.0, bc > 0 ? ac / bc : 0.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string pdf = argc > 1 ? argv[1] : "";
  if (pdf.empty()) {
    const auto manuals = installedTexManuals();
    if (manuals.empty()) {
      std::fprintf(stderr, "no manual installed; give a PDF\n");
      return 1;
    }
    pdf = manuals.back().path;
  }
  const std::string word = argc > 2 ? argv[2] : "stayOnTop";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  const std::string bytes = test::read_file(pdf);
  auto engine = make_engine(EngineKind::Pdfium);
  std::unique_ptr<IDocument> doc = engine ? engine->open(test::as_bytes(bytes), "") : nullptr;
  if (!doc) {
    std::fprintf(stderr, "cannot open %s\n", pdf.c_str());
    return 1;
  }
  std::printf("%s: %d pages; word '%s'; %d rounds\n", pdf.c_str(), doc->page_count(), word.c_str(), rounds);

  Row exportRow{"text export (mutool draw -F txt)", {}, {}};
  Row searchRow{"search of every page (mutool|grep)", {}, {}};
  Row windowRow{"window's search (mutool|grep)", {}, {}};
  size_t exported = 0;
  std::vector<search::DocMatch> hits;
  size_t windowHits = 0;
  const search::Options caseless{false, false, false};
  const std::string grep = "mutool draw -q -F txt -o - '" + pdf + "' | grep -c -i '" + word + "'";
  for (int r = 0; r < rounds; ++r) {
    exportRow.ours.push_back(timed([&] { exported = exportdoc::to_text(*doc).size(); }));
    exportRow.theirs.push_back(peer({"/usr/bin/mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", pdf}));
    searchRow.ours.push_back(timed([&] { hits = search::search_document(*doc, word, caseless, 5000); }));
    searchRow.theirs.push_back(peer({"/bin/sh", "-c", grep}));
    // As the window's search thread reads: page by page through a fresh cache of page text.
    windowRow.ours.push_back(timed([&] {
      search::PageTextCache cache(size_t{256} << 20);
      const search::Query query(word, caseless);
      std::vector<search::DocMatch> found;
      for (int p = 0; p < doc->page_count(); ++p) search::search_page(p, *cache.read(*doc, p), query, 5000, found);
      windowHits = found.size();
    }));
    windowRow.theirs.push_back(searchRow.theirs.back());
  }
  if (const char* keep = std::getenv("BENCH_TEXT_OUT")) {
    std::FILE* f = std::fopen(keep, "wb");
    const std::string text = exportdoc::to_text(*doc);
    if (f) std::fwrite(text.data(), 1, text.size(), f), std::fclose(f);
    // And every hit of the word with its box, exactly.
    f = std::fopen((std::string(keep) + ".hits").c_str(), "wb");
    for (const search::DocMatch& m : search::search_document(*doc, word, caseless, 1000000))
      if (f) std::fprintf(f, "%d %zu %zu %zu %a %a %a %a %zu\n", m.page, m.run, m.offset, m.length, m.left, m.top,
                          m.right, m.bottom, m.chars.size());
    if (f) std::fclose(f);
  }
  std::printf("exported %zu bytes; %zu hits", exported, hits.size());
  for (const search::DocMatch& m : hits) std::printf(" p%d", m.page + 1);
  std::printf("; window's search %zu hits\n", windowHits);
  exportRow.print();
  searchRow.print();
  windowRow.print();
  return 0;
}
