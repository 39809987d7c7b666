// Redaction of personal data into a checked copy, the tool built against a host without a
// window: what the copy holds, what the tool says, and what it refuses to write.
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <vector>

#include "FakeToolHost.h"
#include "ForwardingDocument.h"
#include "common/fixtures.h"
#include "common/pii_readback.h"
#include "core/extract.h"
#include "desktop/tools/RedactionTool.h"
#include "lang_guard.h"
#include "qt_contract.h"

using quorvel::desktop::PdfView;
using quorvel::desktop::RedactionTool;
using namespace quorvel::test;
namespace annot = quorvel::annot;

namespace {

// True only when `qpdf --check` exits with status 0; each successful copy must pass this before
// the tests read anything out of it.
bool qpdfChecks(const QString& path) { return run_program({"qpdf", "--check", path.toStdString()}) == 0; }

// The file as qpdf writes it uncompressed: every string of it readable as it stands.
std::string qdfText(const QString& path, const TempDir& scratch) {
  // The uncompressed file always goes to the same scratch name, so each call overwrites the one
  // before and the result must be used before the next call.
  const std::string qdf = scratch.file("plain.qdf");
  // Without object streams every object, page or not, is plain text, so a byte search finds a
  // value left in metadata, annotations or fonts too. On a qpdf failure this returns an empty
  // string, which callers reject so a failed conversion is not taken for a file free of the value.
  if (run_program({"qpdf", "--qdf", "--object-streams=disable", path.toStdString(), qdf}) != 0) return {};
  return read_file(qdf);
}

std::string pageText(quorvel::IDocument& doc, int page) {
  std::string text;
  // Each run ends with a newline, so a search with find only matches text inside one run; a value
  // drawn as several runs must be listed as its separate pieces.
  for (const quorvel::TextRun& run : doc.extract_text(page).runs) text += run.text + "\n";
  return text;
}

// One page whose only text is drawn by a form XObject.
std::string formXObjectPdf(const std::string& text) {
  // The page content only paints /X1, so the value lives solely in the form's own stream and
  // redaction has to reach into it.
  const std::string form = "BT /F1 12 Tf 72 600 Td " + pdf_literal(text) + " Tj ET";
  const std::string page = "q /X1 Do Q";
  // The references assume entry n becomes object n: catalog 1, pages 2, font 3, page 4, content 5,
  // form 6.
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 6 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Length " +
          std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
  });
}

// One page with a line of text and one annotation (object 6), then `more` objects from 7 on.
std::string annotatedPdf(const std::string& text, const std::string& annotation,
                         const std::vector<std::string>& more = {}) {
  // The line starts at 72,720; linkedPdf's rectangle "70 710 160 735" covers it, while "300 100
  // 400 120" lies well away from it.
  const std::string content = "BT /F1 12 Tf 72 720 Td " + pdf_literal(text) + " Tj ET";
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents 5 0 R /Annots [6 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      annotation,
  };
  // Extras follow the annotation, so the first one is object 7, which appearancePdf's `/AP << /N 7
  // 0 R >>` points at.
  objects.insert(objects.end(), more.begin(), more.end());
  return build_pdf(objects);
}

// The text on the page and again in the appearance of a free-text annotation over it, which
// redaction cannot take out.
std::string appearancePdf(const std::string& text) {
  // The appearance draws the same text at 2,5 inside its 180 by 20 box; the matching table row
  // expects this to fail with -1.
  const std::string ap = "BT /F1 12 Tf 2 5 Td " + pdf_literal(text) + " Tj ET";
  return annotatedPdf(text,
                      "<< /Type /Annot /Subtype /FreeText /Rect [70 712 250 732] /Contents " + pdf_literal(text) +
                          " /DA (/F1 12 Tf 0 g) /AP << /N 7 0 R >> >>",
                      {"<< /Type /XObject /Subtype /Form /BBox [0 0 180 20] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Length " + std::to_string(ap.size()) + " >>\nstream\n" + ap + "\nendstream"});
}

// One page with a line of text and a web link over the given area.
std::string linkedPdf(const std::string& text, const std::string& rect, const std::string& uri) {
  // The border is zeroed, so nothing is drawn for the link; what remains of it is its rectangle
  // and the URI in its action.
  return annotatedPdf(text, "<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /Border [0 0 0] /A << /S /URI /URI " +
                                pdf_literal(uri) + " >> >>");
}

// Raw content on one page of make_pdf's default size, for rows that need exact operators.
std::string onePage(const std::string& content) {
  PageSpec p;
  p.content = content;
  return make_pdf({p});
}

}  // namespace

class RedactionToolTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Shared by fresh and input and bumped on every call, so no two paths in one test object
  // collide.
  int serial = 0;

  QString fresh(const char* ext) {
    // The third call of either helper, given ".pdf", yields out3.pdf.
    return QString::fromStdString(dir.path()) + QStringLiteral("/out%1%2").arg(++serial).arg(QLatin1String(ext));
  }
  QString input(const std::string& pdf) {
    const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/in%1.pdf").arg(++serial);
    // An empty path is returned when the write fails, rather than a path to a file that is not
    // there.
    return write_file(path.toStdString(), pdf) ? path : QString();
  }

 private slots:
  void redactionWritesACopyOnlyWhenEveryValueIsGone_data() {
    QTest::addColumn<QByteArray>("pdf");
    // fragments is the count in the success message. Every gone string must leave both the raw
    // bytes and the extracted text, every kept string must stay in the extracted text, and edited
    // lists the zero-based pages in the order pageContentChanged fires.
    QTest::addColumn<int>("fragments");  // 0: nothing found; -1: the redaction failed
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QList<int>>("edited");
    auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
    // The value is on the third page, so the only repaint expected is page index 2.
    QTest::newRow("a value on page 3 only")
        << bytes(text_pdf({"first page", "second page", "write to ivan@example.ru"})) << 1
        << QStringList{"ivan@example.ru"} << QStringList{"first page", "second page"} << QList<int>{2};
    // No text at all: nothing found, no page repainted, no copy.
    QTest::newRow("an image-only document")
        << bytes(onePage("0.2 g 100 100 200 200 re f")) << 0 << QStringList{} << QStringList{} << QList<int>{};
    // Two hits in one run count as two fragments though the page is repainted once.
    QTest::newRow("a value twice in one run")
        << bytes(text_pdf({"a@b.ru or a@b.ru"})) << 2 << QStringList{"a@b.ru"} << QStringList{} << QList<int>{0};
    QTest::newRow("one value on two pages")
        << bytes(make_pdf({PageSpec{612, 792, "BT /F1 12 Tf 72 720 Td (x@y.ru) Tj ET", "", ""},
                           PageSpec{612, 792,
                                    "BT /F1 12 Tf 72 720 Td (x@y.ru) Tj ET BT /F1 12 Tf 72 400 Td (plain) Tj ET",
                                    "", ""}}))
        << 2 << QStringList{"x@y.ru"} << QStringList{"plain"} << QList<int>{0, 1};
    // The number crosses a run boundary, so its two halves are checked as separate strings.
    QTest::newRow("a value split over two runs")
        << bytes(onePage("BT /F1 12 Tf 72 720 Td (tel 8 900) Tj 0 -20 Td (123 45 67) Tj ET "
                         "BT /F1 12 Tf 72 500 Td (unrelated) Tj ET"))
        << 2 << QStringList{"8 900", "123 45 67"} << QStringList{"unrelated"} << QList<int>{0};
    QTest::newRow("text inside a form XObject")
        << bytes(formXObjectPdf("secret s@x.ru")) << 1 << QStringList{"s@x.ru"} << QStringList{"secret"}
        << QList<int>{0};
    // A failed redaction still must not report any page as changed.
    QTest::newRow("text in an annotation's appearance")
        << bytes(appearancePdf("note s@x.ru")) << -1 << QStringList{"s@x.ru"} << QStringList{} << QList<int>{};
    // A sum found on the page is no reason to black out section numbers that begin alike.
    QTest::newRow("section numbers beside a sum")
        << bytes(onePage("BT /F1 12 Tf 72 720 Td (Sum 11.10 due) Tj ET BT /F1 12 Tf 72 700 Td (11.10.1 Frontend) Tj ET "
                         "BT /F1 12 Tf 72 680 Td (1.10.1 Backend) Tj ET"))
        << 1 << QStringList{"11.10 due"} << QStringList{"11.10.1 Frontend", "1.10.1 Backend"} << QList<int>{0};
    // "0.11" inside "10.1145" is no value: the link stays and the redaction succeeds.
    QTest::newRow("a link holding a found value inside a longer token")
        << bytes(linkedPdf("Total 0.11 due", "300 100 400 120", "https://doi.org/10.1145/50063.51907")) << 1
        << QStringList{"0.11 due"} << QStringList{"Total", "due"} << QList<int>{0};
    // PDFium skips the array, poppler draws the address: the page is refused, not passed.
    QTest::newRow("a text array with items PDFium skips")
        << bytes(onePage("BT /F1 12 Tf 72 720 Td (Paid 12.50) Tj ET BT /F1 12 Tf 72 650 Td [(Hel) /Name (lo) "
                         "<< /A 1 >> true null [1 2] (john.doe@example.com) 1e999 (x)] TJ ET"))
        << -1 << QStringList{"12.50"} << QStringList{} << QList<int>{};
  }
  void redactionWritesACopyOnlyWhenEveryValueIsGone() {
    QFETCH(QByteArray, pdf);
    QFETCH(int, fragments);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QFETCH(QList<int>, edited);
    // The status and outcome strings compared below are the English ones.
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(input(pdf.toStdString())));
    PdfView* view = &host.view();
    // The spy is attached before the tool runs so every repaint is recorded; the first signal
    // argument is the page index.
    QSignalSpy repainted(view, &PdfView::pageContentChanged);
    const QString out = fresh(".pdf");
    RedactionTool(host).redactPiiTo(out);

    QList<int> pages;
    for (const QList<QVariant>& args : repainted) pages << args.at(0).toInt();
    QCOMPARE(pages, edited);
    // Every row that ends here is a one-page document, which is why the failure status always
    // names page 1.
    if (fragments <= 0) {
      QVERIFY(!QFileInfo::exists(out));
      QVERIFY(host.opened.empty());
      QCOMPARE(host.status(), fragments == 0 ? QStringLiteral("No PII found — nothing to redact")
                                              : QStringLiteral("Could not fully redact (page 1)"));
      // The value is still where it was: nothing was taken out of the page.
      for (const QString& v : gone) QVERIFY(pageText(*view->doc, 0).find(v.toStdString()) != std::string::npos);
      return;
    }
    // Success means the host is handed exactly one file, this output, with the fragment count and
    // path in its message.
    QCOMPARE(host.opened.size(), size_t{1});
    QCOMPARE(host.opened[0].path, out);
    QCOMPARE(host.opened[0].outcome, QStringLiteral("Redacted fragments: %1 → %2").arg(fragments).arg(out));
    QVERIFY(qpdfChecks(out));
    const auto copy = openPdf(out);
    QVERIFY(copy);
    // Raw bytes catch values hidden from extraction, such as in streams or annotations; copyText
    // below catches values a text reader still returns.
    const std::string plain = qdfText(out, dir);
    QVERIFY(!plain.empty());
    std::string copyText;
    for (int p = 0; p < copy->page_count(); ++p) copyText += pageText(*copy, p);
    for (const QString& v : gone) {
      QVERIFY2(plain.find(v.toStdString()) == std::string::npos, qPrintable(v));
      QVERIFY2(copyText.find(v.toStdString()) == std::string::npos, qPrintable(v));
    }
    // Kept text is only checked where a reader sees it, not in the raw bytes.
    for (const QString& k : kept) QVERIFY2(copyText.find(k.toStdString()) != std::string::npos, qPrintable(k));
  }

  void aValueStillReadableAfterTheEngineReportsSuccessIsAFailure() {
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(input(text_pdf({"clean", "mail a@b.ru"}))));
    PdfView* view = &host.view();
    // The wrapper takes ownership of the loaded document and replaces it in the view, so the tool
    // works through it. The value sits on page 2, the page the expected status names.
    auto doc = std::make_unique<ForwardingDocument>(std::move(view->doc));
    doc->redactClaimsOnly = true;
    view->doc = std::move(doc);
    const QString out = fresh(".pdf");
    RedactionTool(host).redactPiiTo(out);
    QCOMPARE(host.status(), QStringLiteral("Could not fully redact (page 2)"));
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(host.opened.empty());
  }

  void linksNamingAValueGoOrFailTheRedaction() {
    LangGuard en(1);
    {
      // A mailto link over the address goes with the address.
      FakeToolHost host;
      // The link's rectangle lies over the address line, and its URI names the address.
      QVERIFY(host.load(input(linkedPdf("mail q@w.ru", "70 710 160 735", "mailto:q@w.ru"))));
      const QString out = fresh(".pdf");
      RedactionTool(host).redactPiiTo(out);
      QVERIFY(QFileInfo::exists(out));
      const std::string plain = qdfText(out, dir);
      QVERIFY(!plain.empty());
      QVERIFY(plain.find("q@w.ru") == std::string::npos);
      // No /Link anywhere in the copy: the whole annotation goes, not only its URI.
      QVERIFY(plain.find("/Link") == std::string::npos);
    }
    {
      // A link elsewhere on the page that names it goes too.
      FakeToolHost host;
      // This rectangle is far from the text, so only the URI ties the link to the value.
      QVERIFY(host.load(input(linkedPdf("mail q@w.ru", "300 100 400 120", "mailto:q@w.ru"))));
      const QString out = fresh(".pdf");
      RedactionTool(host).redactPiiTo(out);
      QVERIFY(QFileInfo::exists(out));
      const std::string plain = qdfText(out, dir);
      QVERIFY(plain.find("q@w.ru") == std::string::npos);
      QVERIFY(plain.find("/Link") == std::string::npos);
    }
  }

  void redactionOfRealKindsLeavesTheRestAsItWas_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    // The contract is written fresh into the temp directory; the second row names an installed
    // file that may be absent, hence the skip below.
    const QString contract = dir.file("contract.pdf").c_str();
    QVERIFY(writeQtContract(contract));
    QTest::newRow("QPdfWriter contract") << contract << QStringLiteral("info@romashka.ru");
    QTest::newRow("TeX manual") << QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf")
                                << QStringLiteral("help-libtasn1@gnu.org");
  }
  void redactionOfRealKindsLeavesTheRestAsItWas() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    if (!QFileInfo::exists(path)) QSKIP("the document is not installed");
    // Where the values of page 1 lie, as rows of poppler's picture of it.
    auto engine = quorvel::make_engine(quorvel::EngineKind::Pdfium);
    const std::string bytes = read_file(path.toStdString());
    auto original = engine->open(as_bytes(bytes), "");
    QVERIFY(original);
    const quorvel::TextPage page = original->extract_text(0);
    std::vector<std::string> values;
    for (const auto& e : quorvel::extract::extract_entities(quorvel::page_text(page))) values.push_back(e.value);
    const double height = original->page_info(0).height;
    // Sentinels: a found rectangle always pulls bottom to at least 0 in practice, so the check
    // after the loop proves one was found.
    int top = 1 << 30, bottom = -1;
    for (const annot::Rect& r : quorvel::extract::pii_rects(page, values)) {
      // PDF y grows upward and image rows downward, so a row is height minus y, widened by 2
      // either way. With height 792 and a box from y 700 to 712: top = 80 - 2 = 78, bottom = 92 +
      // 2 = 94.
      top = std::min(top, static_cast<int>(height - std::max(r.y0, r.y1)) - 2);
      bottom = std::max(bottom, static_cast<int>(height - std::min(r.y0, r.y1)) + 2);
    }
    QVERIFY(bottom >= 0);

    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(path));
    const QString out = fresh(".pdf");
    RedactionTool(host).redactPiiTo(out);
    QVERIFY2(QFileInfo::exists(out), qPrintable(host.status()));
    QVERIFY(host.opened.size() == 1 && host.opened[0].outcome.startsWith(QStringLiteral("Redacted fragments: ")));
    // The value must be gone from the raw bytes and from what pdftotext, a second reader,
    // extracts.
    QVERIFY(qdfText(out, dir).find(value.toStdString()) == std::string::npos);
    std::string text;
    QVERIFY(run_program({"pdftotext", out.toStdString(), "-"}, &text) == 0);
    QVERIFY(text.find(value.toStdString()) == std::string::npos);
    // Other readers draw the page as before outside the blacked-out rows: upright, every line
    // in its place and spacing.
    QCOMPARE(differingRows(popplerPage(path, dir), popplerPage(out, dir), top, bottom), 0);
  }

  void russianOfficeDocumentsLeaveNothingReadable_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("LibreOffice Writer invoice") << QStringLiteral("invoice_writer");
    QTest::newRow("XeLaTeX act") << QStringLiteral("act_xelatex");
  }
  void russianOfficeDocumentsLeaveNothingReadable() {
    // ИНН/КПП, sums grouped by no-break spaces, values that a line end cuts: every value listed
    // beside the file goes for every reader, and only the black boxes change the pages.
    QFETCH(QString, name);
    // Each test file sits beside a .values list naming every value it must lose.
    const std::string source = data_dir() + "/pii/" + name.toStdString() + ".pdf";
    const std::vector<std::string> values = listed_values(data_dir() + "/pii/" + name.toStdString() + ".values");
    QVERIFY(!values.empty());
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(QString::fromStdString(source)));
    const QString out = fresh(".pdf");
    RedactionTool(host).redactPiiTo(out);
    QVERIFY2(QFileInfo::exists(out), qPrintable(host.status()));
    for (const Reader& reader : other_readers()) {
      const std::string after = read_with(reader, out.toStdString());
      QVERIFY2(!after.empty(), reader.name);
      // Every other reader is tried in turn; any listed value still readable in the copy fails the
      // row and prints what that reader got.
      QVERIFY2(readable_values(read_with(reader, source), after, values) == 0, after.c_str());
    }
    // Only page 0 is rendered and compared.
    QCOMPARE(changed_outside_black(render_poppler(source, 0), render_poppler(out.toStdString(), 0)), 0);
  }

  void annotationsRepeatingAValueStayOutOfTheCopy() {
    LangGuard en(1);
    FakeToolHost host;
    QVERIFY(host.load(input(text_pdf({"mail a@b.ru"}))));
    PdfView* view = &host.view();
    // The note sits at 300 to 316, away from the text. The second note reuses this struct, so the
    // two differ only in id and text.
    annot::Annotation note;
    note.id = "n1";
    note.page = 0;
    note.type = annot::AnnotType::Note;
    note.x0 = 300, note.y0 = 300, note.x1 = 316, note.y1 = 316;
    note.opacity = 255;
    note.text = "write to a@b.ru";
    view->addAnnotation(note);
    note.id = "n2";
    note.text = "keep me";
    view->addAnnotation(note);
    const QString out = fresh(".pdf");
    RedactionTool(host).redactPiiTo(out);
    QVERIFY(QFileInfo::exists(out));
    const std::string plain = qdfText(out, dir);
    size_t notes = 0;
    // Each search restarts one byte past the last hit, so every occurrence of the note subtype is
    // counted once.
    for (size_t at = plain.find("/Subtype /Text"); at != std::string::npos; at = plain.find("/Subtype /Text", at + 1))
      ++notes;
    QCOMPARE(notes, size_t{1});
    QVERIFY(plain.find("a@b.ru") == std::string::npos);
    // The open document keeps its notes; only the copy leaves one out.
    QCOMPARE(view->annotations.size(), size_t{2});
  }

};

QTEST_MAIN(RedactionToolTest)
#include "test_redaction_tool.moc"
