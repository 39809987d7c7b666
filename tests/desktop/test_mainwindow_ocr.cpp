// Text recognition as the user sees it (status texts, clipboard, written copy) with stand-in
// programs written as small scripts, and the real stand-in on rendered pages.
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <cmath>

#include "desktop/common/lang.h"
#include "desktop/tools/Ocr.h"
#include "recording_server.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;

namespace {

// One engine is made on the first call and shared by every later call. A file that reads as empty
// yields nullptr rather than an open attempt.
std::unique_ptr<quorvel::IDocument> openDocument(const QString& path) {
  static auto engine = quorvel::make_engine(quorvel::EngineKind::Pdfium);
  const std::string bytes = read_file(path.toStdString());
  return bytes.empty() ? nullptr : engine->open(as_bytes(bytes), {});
}

// Joins the text of each run on the page, one run per line, so callers can search the result as
// plain text.
std::string documentText(const quorvel::IDocument& doc, int page) {
  std::string out;
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) out += r.text + "\n";
  return out;
}

// Holds the location of the built companion program; the real-page test skips itself when the
// program is not found there.
QString buildDir() { return QString::fromLocal8Bit(qgetenv("QUORVEL_BUILD_DIR")); }

// Lists the temporary page images, hidden ones included, that a run left in the system temporary
// directory. The tests expect this list to be empty once a run is over, whether it succeeded,
// failed or was cut short.
QStringList leftoverImages() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("quorvel-ocr*")}, QDir::Files | QDir::Hidden);
}

// The words of a text, lower-cased, letters and digits only.
QStringList wordsOf(const QString& text) {
  QStringList out;
  // The pattern uses Unicode properties, so Cyrillic letters count as word characters. Pieces
  // shorter than two characters are dropped, so stray single letters from recognition noise never
  // count for or against a page.
  for (const QString& w : text.toLower().split(QRegularExpression(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts))
    if (w.size() >= 2) out << w;
  return out;
}

// Returns the share of expected words found in `got`. Each word in `got` is used up by one match
// only, so repeats must be recognised as often as they occur. Example: expected {to, be, be}
// against got {be} gives 1/3. An empty expected list gives 0 instead of dividing by zero.
double agreement(const QStringList& expected, const QStringList& got) {
  QMultiHash<QString, int> pool;
  for (const QString& w : got) pool.insert(w, 1);
  int found = 0;
  for (const QString& w : expected) {
    auto it = pool.find(w);
    if (it != pool.end()) {
      ++found;
      pool.erase(it);
    }
  }
  return expected.isEmpty() ? 0 : double(found) / expected.size();
}

struct Word {
  // The word as it was lower-cased and split by wordsOf.
  QString text;
  double left, bottom, right, top;  // bottom > top: pdftotext's y grows downwards
};

// The words of a page with their boxes (top-left origin of the crop box, the page as shown) as
// pdftotext reads them: a reader
// other than ours, so the layer is checked as other programs see it.
QList<Word> pageWords(const QString& pdf, int page) {
  // Asks for word boxes in the crop box's frame and for only the one page; pdftotext counts pages
  // from 1, hence page + 1.
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-cropbox"), QStringLiteral("-f"), QString::number(page + 1),
                                        QStringLiteral("-l"), QString::number(page + 1), pdf, QStringLiteral("-")});
  // Waits without a time limit. If pdftotext cannot run, there is no output and the list is empty,
  // which the caller's size check then reports.
  p.waitForFinished(-1);
  static const QRegularExpression re(
      QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  QList<Word> out;
  // Captures 1 to 4 are xMin, yMin, xMax and yMax. They are stored as left = xMin, bottom = yMax,
  // right = xMax and top = yMin.
  auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
  while (it.hasNext()) {
    const auto m = it.next();
    // A pdftotext word that wordsOf splits further (around punctuation, say) yields several Words,
    // each given the whole box.
    for (const QString& w : wordsOf(m.captured(5)))
      out << Word{w, m.captured(1).toDouble(), m.captured(4).toDouble(), m.captured(3).toDouble(), m.captured(2).toDouble()};
  }
  return out;
}

// The lines of a page as pdftotext reads them, each as its words.
QList<QStringList> pageLines(const QString& pdf, int page) {
  QProcess p;
  // Without -bbox, pdftotext prints its layout as text lines, and the lines are what this reads.
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page + 1), QStringLiteral("-l"),
                                        QString::number(page + 1), pdf, QStringLiteral("-")});
  p.waitForFinished(-1);
  QList<QStringList> out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const QStringList words = wordsOf(line);
    // Blank lines and lines with no word of two characters are left out, so the indices follow the
    // text lines only.
    if (!words.isEmpty()) out << words;
  }
  return out;
}

// An image-only PDF of `image`, the page as it is shown, at `dpi`: stored turned back by
// `rotate` degrees and shown upright through /Rotate, its crop box `offset` points into the
// media box.
std::string scanPdf(const QImage& image, double dpi, int rotate, double offset) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // The grey JPEG is embedded as is under /DCTDecode, so its pixel size must match the /Width and
  // /Height written below.
  image.convertToFormat(QImage::Format_Grayscale8).save(&buffer, "JPG", 90);
  // Sizes in points: 72 per inch. Example: 400 pixels at 200 dpi make 144 points.
  const double w = image.width() * 72.0 / dpi, h = image.height() * 72.0 / dpi;
  // At 90 or 270 degrees the stored page has width and height swapped, so that /Rotate turns it
  // back to the shown w by h.
  const bool sideways = rotate % 180 != 0;
  const double pw = sideways ? h : w, ph = sideways ? w : h;
  // The image's unit square on the stored page, first row at the top once the page is turned.
  const QList<double> m = rotate == 90    ? QList<double>{0, w, -h, 0, h, 0}
                          : rotate == 180 ? QList<double>{-w, 0, 0, -h, w, h}
                          : rotate == 270 ? QList<double>{0, -w, h, 0, 0, w}
                                          : QList<double>{w, 0, 0, h, 0, 0};
  // Fixed notation with four decimals keeps exponents out of the PDF operators.
  auto n = [](double v) { return QString::number(v, 'f', 4).toStdString(); };
  // The offset moves only the translation part of the matrix, so the image lands exactly on the
  // crop box, which starts `offset` points into the media box.
  const std::string content = "q " + n(m[0]) + ' ' + n(m[1]) + ' ' + n(m[2]) + ' ' + n(m[3]) + ' ' + n(m[4] + offset) +
                              ' ' + n(m[5] + offset) + " cm /Im Do Q";
  // The indirect references (2 0 R, 3 0 R, 4 0 R, 5 0 R) assume the entries become objects 1 to 5
  // in list order.
  return quorvel::test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + n(pw + 2 * offset) + ' ' + n(ph + 2 * offset) + "] /CropBox [" +
          n(offset) + ' ' + n(offset) + ' ' + n(offset + pw) + ' ' + n(offset + ph) + "] /Rotate " + std::to_string(rotate) +
          " /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width()) + " /Height " +
          std::to_string(image.height()) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
          std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg.toStdString() + "\nendstream",
  });
}

}  // namespace

// The tests share one temporary directory and a three-page text document. The companion program is
// chosen per test through QUORVEL_OCR, usually as a small shell script.
// MainWindow::ocrPageTimeoutMs is a static value that init restores before each test.
class OcrTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Path of the three-page text PDF written once in initTestCase and opened by most tests.
  QString doc;

  // Maps a bare name to a file inside the test's temporary directory.
  QString path(const QString& name) const { return QString::fromStdString(dir.file(name.toStdString())); }

  // A fake companion program: a shell script with `body`.
  QString script(const QString& name, const QString& body) const {
    const QString p = path(name);
    QFile f(p);
    // Truncating lets a test write a new body to a script name an earlier test already used.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    // Owner read, write and execute only, so the window can run the file directly.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return p;
  }

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    // Each of the three pages carries its own text, so tests that run all pages make three program
    // calls.
    doc = writeTestFile(dir, "doc.pdf", text_pdf({"first page", "second page", "third page"}));
  }
  void init() {
    // The status texts expected below are the ones shown when g_lang is 0.
    quorvel::desktop::g_lang = 0;
    // aSlowPageIsSkipped shortens this static bound, so it is put back before every test.
    MainWindow::ocrPageTimeoutMs = quorvel::desktop::kOcrPageTimeoutMs;
    // Each test sets its own program; with the variable unset, only the lookup beside the
    // executable remains.
    qunsetenv("QUORVEL_OCR");
    // Points the backend at a local port the tests never serve, so the backend fallback fails
    // unless a test sets its own server.
    qputenv("QUORVEL_BACKEND", "http://127.0.0.1:9");
  }

  void lookupPrefersTheVariableThenTheProgramBesideTheExecutable() {
    QDir(path("app")).mkpath(".");
    QDir(path("bare")).mkpath(".");
    const QString beside = script("app/taviocr", "exit 0");
    const QString named = script("named", "exit 0");
    using quorvel::desktop::findOcrSidecarIn;
    // An existing named program wins over the one beside the executable.
    QCOMPARE(findOcrSidecarIn(named, path("app")), named);
    // A named program that does not exist, or an empty name, falls back to taviocr in the given
    // directory; with neither, the result is an empty string.
    QCOMPARE(findOcrSidecarIn(path("missing"), path("app")), beside);
    QCOMPARE(findOcrSidecarIn(QString(), path("app")), beside);
    QCOMPARE(findOcrSidecarIn(path("missing"), path("bare")), QString());
  }

  void currentPageThroughTheProgram_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("clipboard");  // null: left as it was
    QTest::newRow("two lines and a trailing feed")
        << "printf 'a\\nb\\n'" << "OCR: распознано строк: 2 (offline; текст в буфере обмена)" << "a\nb";
    QTest::newRow("white space only") << "printf '  \\n\\t\\n'" << "OCR: текст не распознан (offline)" << QString();
    // A non-zero exit and a death by signal give the same error even though text was printed, and
    // the clipboard keeps its earlier content.
    QTest::newRow("non-zero exit") << "echo text; exit 3" << "OCR: локальный движок завершился с ошибкой" << QString();
    QTest::newRow("crash") << "echo text; kill -SEGV $$" << "OCR: локальный движок завершился с ошибкой" << QString();
  }
  void currentPageThroughTheProgram() {
    QFETCH(QString, body);
    QFETCH(QString, shown);
    QFETCH(QString, clipboard);
    // The program also tells whether the image it got is the owner's alone.
    const QString mode = path("mode");
    QFile::remove(mode);
    // The script first writes the octal permissions of the image it was given (its first argument)
    // to `mode`, then runs the row's body.
    qputenv("QUORVEL_OCR", script("fake", "stat -c %a \"$1\" > '" + mode + "'\n" + body).toUtf8());
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    MainWindow w;
    w.openFile(doc);
    WindowProbe p{w};
    w.ocrCurrentPage();
    // The progress text is already set when ocrCurrentPage returns; the final text arrives later,
    // hence QTRY below.
    QCOMPARE(p.status(), QStringLiteral("Распознавание текста (OCR, локально)…"));
    QTRY_COMPARE(p.status(), shown);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard.isNull() ? QStringLiteral("earlier") : clipboard);
    QFile m(mode);
    QVERIFY(m.open(QIODevice::ReadOnly));
    // "600" means the image file can be read and written by its owner only.
    QCOMPARE(m.readAll().trimmed(), QByteArray("600"));
    // Polled, because the temporary image may be removed after the final status is shown.
    QTRY_COMPARE(leftoverImages(), QStringList());
  }

  void programThatCannotStart() {
    const QString p = path("not-executable");
    QFile f(p);
    // Written without the execute permission that script() sets, so starting it fails.
    f.open(QIODevice::WriteOnly);
    f.write("plain text");
    f.close();
    qputenv("QUORVEL_OCR", p.toUtf8());
    MainWindow w;
    w.openFile(doc);
    WindowProbe probe{w};
    w.ocrCurrentPage();
    QTRY_COMPARE(probe.status(), QStringLiteral("OCR: не удалось запустить локальный движок"));
    QCOMPARE(leftoverImages(), QStringList());
  }

  void currentPageThroughTheBackend_data() {
    QTest::addColumn<int>("status");  // 0: nobody listens
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("text") << 200 << QByteArray(R"({"text":"x\ny\nz","lines":3,"engine":"eng"})")
                          << "OCR: распознано строк: 3 (eng; текст в буфере обмена)";
    // A reply that is not JSON reads as no text, and the engine name in parentheses is empty.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>proxy</html>") << "OCR: текст не распознан ()";
    QTest::newRow("backend down") << 0 << QByteArray() << "OCR: нет локального движка и backend недоступен: ";
  }
  void currentPageThroughTheBackend() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    // A missing program, with nothing beside the test executable either, sends the request to the
    // backend instead.
    qputenv("QUORVEL_OCR", path("missing").toUtf8());  // and nothing beside the test program
    RecordingServer server;
    // With status 0, QUORVEL_BACKEND keeps the unused port from init, so the queued reply is never
    // fetched.
    server.queue({status, body, {}});
    if (status) qputenv("QUORVEL_BACKEND", server.base().toUtf8());
    MainWindow w;
    w.openFile(doc);
    WindowProbe p{w};
    w.ocrCurrentPage();
    QCOMPARE(p.status(), QStringLiteral("Распознавание текста (OCR, backend)…"));
    // Only the start of the status is compared, because the backend-down text ends with an error
    // message that varies.
    QTRY_VERIFY2(p.status().startsWith(shown), qPrintable(p.status()));
    if (status) {
      QCOMPARE(server.requests.size(), 1);
      QCOMPARE(server.requests[0].requestLine(), QByteArray("POST /ocr HTTP/1.1"));
      QCOMPARE(server.requests[0].header("Content-Type"), QByteArray("application/octet-stream"));
      // The page is sent as a raw PNG body, recognised by its signature bytes.
      QVERIFY(server.requests[0].body.startsWith("\x89PNG"));
    } else {
      QVERIFY(p.status().size() > shown.size());  // the error string follows
    }
  }

  // A page of 600 x 800 points, shown as it is stored or turned by its rotation.
  void boxesBecomePageSpans_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("usable");                 // false: the page is skipped
    QTest::addColumn<QList<QList<double>>>("spans");  // x0, y0, x1, y1, line, descent for each
    const QByteArray corner = R"("items":[{"text":"w","box":[0,0,100,50]}]})";
    // Spans are in page points with y growing upwards from the bottom edge. A box covering the
    // whole 300 by 400 image covers the whole 600 by 800 page, and items without a line get line
    // -1.
    QTest::newRow("whole image") << QByteArray(R"({"width":300,"height":400,"items":[{"text":"w","box":[0,0,300,400]}]})")
                                 << 0 << true << QList<QList<double>>{{0, 0, 600, 800, -1, 0}};
    // Scale is 600 / 60 = 10 per pixel: x 6..12 becomes 60..120. The y range 8..16 from the top
    // becomes 80..160 points from the top, so y0 = 800 − 160 = 640 and y1 = 800 − 80 = 720.
    QTest::newRow("scale from the reported size")
        << QByteArray(R"({"width":60,"height":80,"items":[{"text":"w","box":[6,8,12,16]}]})") << 0 << true
        << QList<QList<double>>{{60, 640, 120, 720, -1, 0}};
    // Dropped items: empty text, a box of three or five numbers, a string coordinate, a
    // non-object, a missing text, and white-space texts. The kept box [150,200,300,400] at scale 2
    // gives x 300..600 and y 800 − 800 = 0 to 800 − 400 = 400.
    QTest::newRow("bad items left out, others kept")
        << QByteArray(R"({"width":300,"height":400,"items":[{"text":"","box":[0,0,1,1]},{"text":"a","box":[0,0,1]},)"
                      R"({"text":"b","box":[0,0,1,1,1]},{"text":"c","box":["0",0,1,1]},7,{"box":[0,0,1,1]},)"
                      R"({"text":" ","box":[0,0,1,1]},{"text":"\t\n","box":[0,0,1,1]},)"
                      R"({"text":"ok","box":[150,200,300,400]}]})")
        << 0 << true << QList<QList<double>>{{300, 0, 600, 400, -1, 0}};
    // Only white space is still a usable result, but with no spans; compare "no items" below,
    // which is not usable.
    QTest::newRow("white space only") << QByteArray(R"({"width":300,"height":400,"items":[{"text":"  ","box":[0,0,9,9]}]})")
                                      << 0 << true << QList<QList<double>>{};
    // The image shows the page turned; its top-left corner is another corner of the page.
    QTest::newRow("turned 90") << QByteArray(R"({"width":800,"height":600,)" + corner) << 90 << true
                               << QList<QList<double>>{{0, 0, 50, 100, -1, 0}};
    QTest::newRow("turned 180") << QByteArray(R"({"width":600,"height":800,)" + corner) << 180 << true
                                << QList<QList<double>>{{500, 0, 600, 50, -1, 0}};
    QTest::newRow("turned 270") << QByteArray(R"({"width":400,"height":300,)" + corner) << 270 << true
                                << QList<QList<double>>{{500, 600, 600, 800, -1, 0}};
    // The baseline slopes; under the middle of "a" it is 3 pixels above the box's lower edge.
    QTest::newRow("words on their line's baseline")
        << QByteArray(R"({"width":300,"height":400,"lines":[{"box":[0,10,300,40],"baseline":[0,30,200,40]},)"
                      R"({"box":[0,50,300,80]}],"items":[{"text":"a","box":[80,10,120,38],"line":0},)"
                      R"({"text":"b","box":[10,50,40,80],"line":1},{"text":"c","box":[10,50,40,80],"line":7}]})")
        << 0 << true
        << QList<QList<double>>{{160, 724, 240, 780, 0, 6}, {20, 640, 80, 700, 1, 0}, {20, 640, 80, 700, -1, 0}};
    // A zero width makes the scale unusable, so the whole page is skipped rather than given empty
    // spans.
    QTest::newRow("no size") << QByteArray(R"({"width":0,"height":400,"items":[{"text":"w","box":[0,0,1,1]}]})") << 0
                             << false << QList<QList<double>>{};
    QTest::newRow("no items") << QByteArray(R"({"width":10,"height":10,"items":[]})") << 0 << false
                              << QList<QList<double>>{};
    QTest::newRow("not JSON") << QByteArray("words") << 0 << false << QList<QList<double>>{};
  }
  void boxesBecomePageSpans() {
    QFETCH(QByteArray, json);
    QFETCH(int, rotation);
    QFETCH(bool, usable);
    QFETCH(QList<QList<double>>, spans);
    // The page is 600 by 800 points with the row's rotation; nullopt means the page is skipped.
    const std::optional<std::vector<quorvel::TextSpan>> got = quorvel::desktop::ocrSpans(json, {600, 800, rotation});
    QCOMPARE(got.has_value(), usable);
    if (!got) return;
    QCOMPARE(int(got->size()), spans.size());
    for (int i = 0; i < spans.size(); ++i) {
      const quorvel::TextSpan& s = (*got)[size_t(i)];
      const QList<double> is{s.x0, s.y0, s.x1, s.y1, double(s.line), s.descent};
      // Compared within 1e-9, since the values come from floating-point scaling.
      for (int k = 0; k < 6; ++k) QVERIFY2(std::abs(is[k] - spans[i][k]) < 1e-9, qPrintable(QString::number(is[k])));
    }
  }

  void layerNeedsTheProgram() {
    qputenv("QUORVEL_OCR", path("missing").toUtf8());
    MainWindow w;
    w.openFile(doc);
    WindowProbe p{w};
    // The searchable copy has no backend fallback: without a local program it is refused at once,
    // before any file is written.
    w.ocrSearchableTo(path("none.pdf"));
    QCOMPARE(p.status(), QStringLiteral("Searchable PDF требует локального OCR (taviocr)"));
    QVERIFY(!QFileInfo::exists(path("none.pdf")));
  }

  // Pages skipped, or recognised as nothing but white space (a scan of noise): no text, no file.
  void noTextWritesNoFile_data() {
    QTest::addColumn<QString>("output");
    QTest::newRow("not JSON") << QStringLiteral("not json");
    QTest::newRow("white space only")
        << QStringLiteral(R"({"width":100,"height":100,"items":[{"text":" ","box":[10,10,50,20]},{"text":"\t","box":[1,1,5,5]}]})");
  }
  void noTextWritesNoFile() {
    QFETCH(QString, output);
    // The script prints the row's output whatever image it gets, so every page yields the same
    // result.
    qputenv("QUORVEL_OCR", script("nothing", "echo '" + output + "'").toUtf8());
    MainWindow w;
    w.openFile(doc);
    WindowProbe p{w};
    w.ocrSearchableTo(path("skipped.pdf"));
    // Checked right after the call, without polling: ocrSearchableTo has finished by the time it
    // returns.
    QCOMPARE(p.status(), QStringLiteral("OCR-слой: текст не распознан"));
    QVERIFY(!QFileInfo::exists(path("skipped.pdf")));
    QCOMPARE(leftoverImages(), QStringList());
  }

  // The program gets the page at the resolution of its scan, written into the image, whichever
  // command asks; a page that is no scan at a resolution good for reading.
  void pagesAreReadAtTheirScansResolution_data() {
    QTest::addColumn<double>("scanDpi");  // 0: a page of text, no scan
    QTest::addColumn<int>("rotate");
    QTest::addColumn<bool>("currentPage");
    QTest::addColumn<double>("readDpi");
    QTest::newRow("scan at 200 dpi") << 200.0 << 0 << false << 200.0;
    QTest::newRow("scan at 200 dpi, current page") << 200.0 << 0 << true << 200.0;
    QTest::newRow("scan at 300 dpi, turned 90") << 300.0 << 90 << false << 300.0;
    // The read resolution is capped at 600 dpi and raised to at least 72 dpi. A page that is not a
    // scan is read at 300 dpi.
    QTest::newRow("scan at 1200 dpi") << 1200.0 << 0 << false << 600.0;
    QTest::newRow("scan at 50 dpi") << 50.0 << 0 << false << 72.0;
    QTest::newRow("page of text") << 0.0 << 0 << false << 300.0;
  }
  void pagesAreReadAtTheirScansResolution() {
    QFETCH(double, scanDpi);
    QFETCH(int, rotate);
    QFETCH(bool, currentPage);
    QFETCH(double, readDpi);
    const QString seen = path("seen.png");
    QFile::remove(seen);
    // The script keeps a copy of the image it was given and answers with one word, so both
    // commands complete.
    qputenv("QUORVEL_OCR", script("record", "cp \"$1\" '" + seen + "'\n"
                                            "echo '{\"width\":100,\"height\":100,\"items\":[{\"text\":\"w\",\"box\":[1,1,5,5]}]}'")
                               .toUtf8());
    QString file = doc;
    // Size in points of a page of the text document.
    QSizeF shown(612, 792);
    if (scanDpi > 0) {
      QImage scan(400, 300, QImage::Format_RGB32);
      scan.fill(Qt::white);
      file = path("scan.pdf");
      QVERIFY(write_file(file.toStdString(), scanPdf(scan, scanDpi, rotate, 0)));
      // Size of the page as shown. Example: 400 by 300 pixels at 1200 dpi is 24 by 18 points; read
      // at 600 dpi that gives a 200 by 150 pixel image.
      shown = QSizeF(400 * 72 / scanDpi, 300 * 72 / scanDpi);
    }
    MainWindow w;
    w.openFile(file);
    WindowProbe p{w};
    if (currentPage) {
      w.ocrCurrentPage();
      QTRY_VERIFY(p.status().startsWith(QStringLiteral("OCR: распознано")));
    } else {
      w.ocrSearchableTo(path("read.pdf"));
    }
    const QImage image(seen);
    QVERIFY(!image.isNull());
    // For the 90-degree row the stored page is sideways, yet the image must come out upright at
    // 400 by 300 pixels.
    QCOMPARE(image.size(), QSize(qRound(shown.width() * readDpi / 72), qRound(shown.height() * readDpi / 72)));
    // The resolution is also written into the image: 200 dpi is 7874 dots per metre.
    QCOMPARE(image.dotsPerMeterX(), qRound(readDpi / 0.0254));
    QCOMPARE(image.dotsPerMeterY(), qRound(readDpi / 0.0254));
  }

  // The first page's program never answers; the bound is shortened, the page skipped and the
  // others still get their words.
  void aSlowPageIsSkipped() {
    const QString count = path("calls");
    QFile::remove(count);
    // The script appends one line per call to `count`; only the first call sleeps, and later calls
    // answer with WORDX.
    qputenv("QUORVEL_OCR",
            script("slow", "echo x >> '" + count + "'\n"
                           "if [ \"$(wc -l < '" + count + "')\" -eq 1 ]; then exec sleep 600; fi\n"
                           "echo '{\"width\":100,\"height\":100,\"items\":[{\"text\":\"WORDX\",\"box\":[10,10,50,20]}]}'")
                .toUtf8());
    // A 500 ms bound gives up on the first page well before the sleep ends.
    MainWindow::ocrPageTimeoutMs = 500;
    MainWindow w;
    w.openFile(doc);
    WindowProbe p{w};
    w.ocrSearchableTo(path("slow.pdf"));
    // Two pages with one word each make two fragments.
    QCOMPARE(p.status(), QStringLiteral("Searchable PDF: добавлено фрагментов 2 → ") + path("slow.pdf"));
    std::unique_ptr<quorvel::IDocument> out = openDocument(path("slow.pdf"));
    QVERIFY(out);
    // The skipped page is still in the copy, just without the recognised word.
    QVERIFY(!QString::fromStdString(documentText(*out, 0)).contains("WORDX"));
    QVERIFY(QString::fromStdString(documentText(*out, 1)).contains("WORDX"));
    QVERIFY(QString::fromStdString(documentText(*out, 2)).contains("WORDX"));
  }

  // Closing the tab or asking for a second run while pages are still recognised.
  void theRunSurvivesWhatTheUserDoesMeanwhile() {
    qputenv("QUORVEL_OCR",
            script("words", "echo '{\"width\":100,\"height\":100,\"items\":[{\"text\":\"w\",\"box\":[10,10,50,20]}]}'").toUtf8());
    {
      MainWindow w;
      w.openFile(doc);
      WindowProbe p{w};
      QString refused;
      // The timer fires while ocrSearchableTo is still running, which shows that the run keeps
      // processing events; a second run started then must be refused.
      QTimer::singleShot(0, &w, [&] {
        w.ocrSearchableTo(path("second.pdf"));
        refused = p.status();
      });
      w.ocrSearchableTo(path("first.pdf"));
      QCOMPARE(refused, QStringLiteral("OCR-слой уже выполняется"));
      QVERIFY(!QFileInfo::exists(path("second.pdf")));
      QVERIFY(QFileInfo::exists(path("first.pdf")));
    }
    {
      MainWindow w;
      w.openFile(doc);
      WindowProbe p{w};
      // Closes the only tab during the run: no copy is written and temporary images are still
      // removed.
      QTimer::singleShot(0, &w, [&] { emit p.tabs()->tabCloseRequested(0); });
      w.ocrSearchableTo(path("closed.pdf"));
      QCOMPARE(p.tabs()->count(), 0);
      QVERIFY(!QFileInfo::exists(path("closed.pdf")));
      QCOMPARE(leftoverImages(), QStringList());
    }
  }

  // The real stand-in on scans of a page of a real text document and of a Russian page: the
  // scan stored the way the page is shown or turned on its side and shown upright through
  // /Rotate, once with its crop box away from the media box's corner.
  void realPagesAreRecognisedAndMadeSearchable_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("rotate");
    QTest::addColumn<double>("offset");
    // An installed sample document; the test skips itself when it is absent. Page 4 counts from 0.
    const QString manual = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
    QTest::newRow("English manual") << manual << 4 << 0 << 0.0;
    QTest::newRow("English manual, turned 90") << manual << 4 << 90 << 0.0;
    QTest::newRow("English manual, turned 180, crop box moved") << manual << 4 << 180 << 37.0;
    QTest::newRow("English manual, turned 270") << manual << 4 << 270 << 0.0;
    // An empty source makes the test draw its own Russian page.
    QTest::newRow("Russian page") << QString() << 0 << 0 << 0.0;
  }
  void realPagesAreRecognisedAndMadeSearchable() {
    QFETCH(QString, source);
    QFETCH(int, page);
    QFETCH(int, rotate);
    QFETCH(double, offset);
    const QString program = buildDir() + QStringLiteral("/taviocr");
    if (!QFileInfo::exists(program)) QSKIP("the stand-in is not built");
    if (source.isEmpty()) {
      source = path("russian.pdf");
      QPdfWriter writer(source);
      // At 72 dpi the painter's coordinates are points. The five lines start 80 points down, 28
      // points apart.
      writer.setResolution(72);
      QPainter painter(&writer);
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setPixelSize(14);
      painter.setFont(font);
      const QStringList lines = {
          QStringLiteral("Настоящий договор заключён между сторонами"),
          QStringLiteral("в городе Москве в соответствии с законом."),
          QStringLiteral("Стороны обязуются исполнять условия договора"),
          QStringLiteral("добросовестно и в установленные сроки."),
          QStringLiteral("Оплата производится безналичным переводом."),
      };
      // The painter is destroyed before the writer at the end of this block, which finishes the
      // PDF before pdftotext reads it.
      for (int i = 0; i < lines.size(); ++i) painter.drawText(60, 80 + i * 28, lines[i]);
    }
    if (!QFileInfo::exists(source)) QSKIP("the sample document is not installed");
    const QList<Word> expected = pageWords(source, page);
    // Fewer than 20 words would make the percentage checks below too coarse.
    QVERIFY2(expected.size() >= 20, qPrintable(QString::number(expected.size())));
    QStringList expectedWords;
    for (const Word& word : expected) expectedWords << word.text;

    // The page as a scan at 150 dpi.
    QImage image;
    {
      MainWindow w;
      w.openFile(source);
      QVERIFY(w.currentView());
      // A scale of 150/72 renders at 150 dpi, the resolution scanPdf is given below. The window is
      // destroyed when the block ends.
      image = w.currentView()->renderPageImage(page, 150.0 / 72.0);
    }
    QVERIFY(!image.isNull());
    // Runs of non-word characters in the row name become "-", so each row writes its own file
    // names.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    const QString scan = path(QStringLiteral("scan-%1.pdf").arg(tag));
    QVERIFY(write_file(scan.toStdString(), scanPdf(image, 150, rotate, offset)));
    const QString searchable = path(QStringLiteral("searchable-%1.pdf").arg(tag));
    qputenv("QUORVEL_OCR", program.toUtf8());
    {
      MainWindow w;
      w.openFile(scan);
      QVERIFY(w.currentView());
      // The window is destroyed when this block ends, before the copy is checked.
      w.ocrSearchableTo(searchable);
    }
    QVERIFY(QFileInfo::exists(searchable));

    // Our own reader finds the words in the copy...
    std::unique_ptr<quorvel::IDocument> copy = openDocument(searchable);
    QVERIFY(copy);
    const double ours = agreement(expectedWords, wordsOf(QString::fromStdString(documentText(*copy, 0))));
    // At least 90% of the source's words must be found by our own reader.
    QVERIFY2(ours >= 0.9, qPrintable(QString::number(ours)));

    // ...pdftotext reads them as the page's lines, words and spaces...
    const QList<QStringList> lines = pageLines(searchable, 0);
    int phrases = 0, found = 0;
    for (const QStringList& line : pageLines(source, page)) {
      // Each run of three consecutive words in a source line is one phrase; a five-word line gives
      // three.
      for (qsizetype k = 0; k + 3 <= line.size(); ++k) {
        ++phrases;
        bool hit = false;
        // A phrase counts as found when it appears inside some line of the copy, with words joined
        // by single spaces.
        for (const QStringList& got : lines) hit = hit || QStringList(got).join(' ').contains(line.mid(k, 3).join(' '));
        found += hit;
      }
    }
    QVERIFY2(phrases >= 10 && found >= 0.8 * phrases, qPrintable(QStringLiteral("%1 of %2").arg(found).arg(phrases)));

    // ...and where they stand on the page as shown: each word from its start to its end within
    // 2 points, on the same line.
    const QList<Word> placed = pageWords(searchable, 0);
    int near = 0;
    for (const Word& e : expected) {
      for (const Word& g : placed) {
        // Horizontal edges must match within 2 points. The vertical ranges only need to overlap,
        // with y growing downwards.
        if (g.text == e.text && std::abs(g.left - e.left) <= 2 && std::abs(g.right - e.right) <= 2 &&
            g.top < e.bottom && g.bottom > e.top) {
          ++near;
          break;
        }
      }
    }
    // At least 85% of the source's words must be found in place.
    QVERIFY2(near >= 0.85 * expected.size(), qPrintable(QStringLiteral("%1 of %2").arg(near).arg(expected.size())));
  }
};

// Supplies main, which runs the private slots in declaration order, calling init before each.
QTEST_MAIN(OcrTest)
#include "test_mainwindow_ocr.moc"
