// The page tools on real manuals beside the programs a user would pick instead, in one run:
// the batch merge of three manuals against `mutool merge`, pages 1-100 written from the window
// against `mutool merge` of that range, page numbers and N-up 2x1 from the window against
// PyMuPDF (bench/pymupdf_page_tools.py). Every run is a process of its own, timed from outside
// with its peak resident memory; ours from the window includes opening the manual (the tool
// alone is printed beside it). Medians of alternating runs; the ratio is ours/peer.
//
//   bench_desktop_page_tools [runs=1] [manual.pdf ...]   (default: fullrefman.pdf and R-exts.pdf)
//   BENCH_ROWS=split (or merge, numbers, bates, nup; several joined by commas) runs those rows only.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/source_root.h"
#include "bench/bench_home.h"
#include "bench/figures.h"
#include "bench/timed_run.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/OpenPrefetch.h"

namespace fs = std::filesystem;

namespace {

const char* const kManuals = "/usr/share/R/doc/manual";

std::string self_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

class Answerer : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        QTimer::singleShot(0, box, [box] {
          if (QAbstractButton* open = box->button(QMessageBox::Open)) open->click();
          else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        });
      }
    }
    return false;
  }
};

// One tool from the window on one file, in this process; the tool's own milliseconds go to
// out + ".ms".
int one(int argc, char** argv) {
  const std::string op = argv[2], in = argv[3], out = argv[4];
  QApplication app(argc, argv);
  // As the program starts with a file on its command line: the file is read and checked while
  // the window is built.
  quorvel::desktop::OpenPrefetch prefetch(QString::fromStdString(in));
  QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
  quorvel::desktop::MainWindow w;
  // The manuals hold links, which the opening asks about: the user opens them anyway. The
  // answer comes as the question shows, so that no polling interval is timed with ours.
  Answerer answer;
  app.installEventFilter(&answer);
  w.openFile(QString::fromStdString(in));
  QCoreApplication::processEvents();
  QElapsedTimer t;
  t.start();
  const QString o = QString::fromStdString(out);
  if (op == "split") w.saveRangeTo(o, 0, 99);
  else if (op == "numbers") w.pageNumbersTo(o);
  else if (op == "bates") w.batesStampTo(QStringLiteral("ДЕЛО-"), 1, 6, o);
  else if (op == "nup") w.nUpTo(2, 1, o);
  const qint64 ms = t.elapsed();
  std::ofstream(out + ".ms") << ms;
  std::error_code ec;
  return fs::file_size(out, ec) > 0 && !ec ? 0 : 1;
}

using Figure = OutputFigure;

Figure timed(const std::vector<std::string>& argv, const std::string& out) { return timed_output_run(argv, out); }

// Whether the row named `name` is asked for by BENCH_ROWS (every row when it is unset).
bool wanted(const std::string& name) {
  const char* rows = std::getenv("BENCH_ROWS");
  if (!rows || !*rows) return true;
  const std::string list = "," + std::string(rows) + ",";
  return list.find("," + name + ",") != std::string::npos;
}

void row(const std::string& label, int runs, const std::vector<std::string>& ours, const std::string& ours_out,
         const std::vector<std::string>& peer, const std::string& peer_out) {
  std::vector<double> a, at, am, b, bm;
  for (int i = 0; i < runs; ++i) {
    const Figure o = timed(ours, ours_out);
    const Figure p = timed(peer, peer_out);
    if (o.seconds < 0 || p.seconds < 0) {
      std::printf("%-44s %s failed\n", label.c_str(), o.seconds < 0 ? "ours" : "peer");
      return;
    }
    a.push_back(o.seconds), at.push_back(o.tool), am.push_back(o.peak);
    b.push_back(p.seconds), bm.push_back(p.peak);
  }
  const double tool = median(at);
  std::printf("%-44s ours %7.2f s", label.c_str(), median(a));
  if (tool >= 0) std::printf(" (tool %6.2f s)", tool);
  else std::printf("                 ");
  std::printf("  peer %7.2f s  ratio %5.2f", median(b), median(a) / median(b));
  // The tool alone, as the user of an open window waits for it, against the peer's whole run.
  if (tool >= 0) std::printf(" (tool %5.2f)", tool / median(b));
  std::printf("  peak %6.0f / %6.0f MB\n", median(am), median(bm));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--one") return one(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::vector<std::string> manuals;
  for (int i = 2; i < argc; ++i) manuals.push_back(argv[i]);
  if (manuals.empty()) manuals = {std::string(kManuals) + "/fullrefman.pdf", std::string(kManuals) + "/R-exts.pdf"};
  for (const std::string& m : manuals) {
    if (!fs::exists(m)) {
      std::printf("missing %s (r-doc-pdf)\n", m.c_str());
      return 1;
    }
  }
  const std::string base = benchHome("page-tools");
  if (base.empty()) return 1;
  setenv("QUORVEL_BACKEND", "http://127.0.0.1:9", 1);  // no backend is started
  const std::string self = self_path();
  const std::string app = (fs::path(self).parent_path().parent_path() / "quorvel").string();
  const std::string script = source_root(fs::path(self).parent_path().parent_path()) + "/bench/pymupdf_page_tools.py";
  const std::string ours = base + "/ours.pdf", peer = base + "/peer.pdf";
  std::printf("runs per figure: %d (medians; ours and the peer alternate)\n", runs);

  // Three manuals: the first two given and the R introduction.
  const std::string folder = base + "/three";
  fs::create_directories(folder);
  std::vector<std::string> three = manuals;
  three.push_back(std::string(kManuals) + "/R-intro.pdf");
  if (three.size() > 3) three.resize(3);
  std::vector<std::string> mutool{"/usr/bin/mutool", "merge", "-o", peer};
  for (size_t k = 0; k < three.size(); ++k) {
    const std::string link = folder + "/" + std::to_string(k) + "-" + fs::path(three[k]).filename().string();
    fs::copy_file(three[k], link, fs::copy_options::overwrite_existing);
    mutool.push_back(link);
  }
  std::string names;
  for (const std::string& t : three) names += (names.empty() ? "" : ", ") + fs::path(t).filename().string();
  if (wanted("merge"))
    row("batch merge of " + names, runs, {app, "--batch", folder, "--batch-op", "merge", "--batch-out", ours}, ours,
      mutool, peer);

  for (const std::string& m : manuals) {
    const std::string name = fs::path(m).filename().string();
    std::printf("\n%s\n", name.c_str());
    if (wanted("split"))
      row("pages 1-100 (peer: mutool merge of the range)", runs, {self, "--one", "split", m, ours}, ours,
        {"/usr/bin/mutool", "merge", "-o", peer, m, "1-100"}, peer);
    if (wanted("numbers"))
      row("page numbers (peer: PyMuPDF insert_text)", runs, {self, "--one", "numbers", m, ours}, ours,
        {"/usr/bin/python3", script, "numbers", m, peer}, peer);
    if (wanted("bates"))
      row("Bates numbers, prefix ДЕЛО- (same peer)", runs, {self, "--one", "bates", m, ours}, ours,
        {"/usr/bin/python3", script, "numbers", m, peer}, peer);
    if (wanted("nup"))
      row("N-up 2x1 (peer: PyMuPDF show_pdf_page)", runs, {self, "--one", "nup", m, ours}, ours,
        {"/usr/bin/python3", script, "nup", m, peer, "2", "1"}, peer);
  }
  fs::remove_all(base);
  return 0;
}
