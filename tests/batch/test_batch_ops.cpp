// The built application in batch mode on generated folders: which files it takes, what each
// operation writes, its console lines and its exit status.
#include <cerrno>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "batch/batch_fixture.h"
#include "common/manual_like.h"
#include "common/pii_readback.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Builds the exact last stdout line of a per-file batch run: operation name as given, files that
// succeeded, files taken, then the output path and a newline. For example, summary("text", 1, 3,
// out) is the line for one success out of three files taken.
std::string summary(const std::string& op, int ok, int total, const std::string& out) {
  return "Пакетная обработка (" + op + "): успешно " + std::to_string(ok) + " из " + std::to_string(total) +
         " → " + out + "\n";
}

// Only regular entries whose names end in ".pdf", in any letter case, are taken. A symlink to a
// PDF counts under its own name. The bare ".pdf", the folder old.pdf, its inner file, the dangling
// link and other extensions are neither taken nor counted: the summary reads 3 of 3.
TEST(BatchInputs, TakesRegularPdfFilesOfTheFolderOnly) {
  Sandbox s;
  s.put("A.PDF", text_pdf({"upper"}));
  s.put("b.pdf", text_pdf({"lower"}));
  s.put("notes.txt", "not a pdf");
  s.put("c.pdf.bak", text_pdf({"backup"}));
  s.put("d.pdfx", text_pdf({"x"}));
  s.put(".pdf", text_pdf({"hidden"}));
  fs::create_directory(s.in("old.pdf"));
  write_file(s.in("old.pdf/inner.pdf"), text_pdf({"inner"}));
  fs::create_symlink("b.pdf", s.in("link.pdf"));
  fs::create_symlink("missing.pdf", s.in("dangling.pdf"));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Sorted, because the test does not fix the order of files. Four lines means three "[n] name"
  // lines plus the summary.
  const std::vector<std::string> lines = sorted_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // rfind finds the last summary line, so this also asserts that nothing follows it.
  EXPECT_EQ(r.out.substr(r.out.rfind("Пакетная")), summary("text", 3, 3, out));
  for (const char* name : {"A.PDF", "b.pdf", "link.pdf"}) {
    // Each taken file shows up as "] name" at a line end, whatever index it got.
    EXPECT_NE(r.out.find(std::string("] ") + name + "\n"), std::string::npos) << name;
  }
  std::vector<std::string> written = listing(out);
  std::sort(written.begin(), written.end());
  // The output name drops ".pdf" or ".PDF" and adds ".txt". The link keeps its own name, so
  // link.pdf gives link.txt, not a second b.txt.
  EXPECT_EQ(written, (std::vector<std::string>{"A.txt", "b.txt", "link.txt"}));
  EXPECT_NE(read_file(out + "/A.txt").find("upper"), std::string::npos);
}

TEST(BatchInputs, AnUnreadableEntryIsAFailedFileAndTheRunGoesOn) {
  Sandbox s;
  s.put("good.pdf", text_pdf({"fine"}));
  // The link points at itself, so resolving its type fails. The test expects it reported with the
  // same skip line as the empty file and counted in the total of 3.
  fs::create_symlink("loop.pdf", s.in("loop.pdf"));  // its type cannot be read
  s.put("empty.pdf", "");
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", out});
  // Status 1 because not every taken file succeeded, even though good.pdf is still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("  пропуск (пусто): " + s.in("loop.pdf") + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  пропуск (пусто): " + s.in("empty.pdf") + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(summary("text", 1, 3, out)), std::string::npos) << r.out;
  EXPECT_TRUE(exists(out + "/good.txt"));
}

// A regular file and a missing path are refused the same way by every operation, including encrypt
// given a password. There is exactly one stderr line, nothing on stdout and no output path
// created.
TEST(BatchInputs, RefusesWhatIsNotAFolder) {
  Sandbox s;
  s.put("file.pdf", text_pdf({"x"}));
  for (const std::string& dir : {s.in("file.pdf"), s.path("missing")}) {
    for (const char* op : {"text", "verify", "merge", "encrypt"}) {
      const std::string out = s.path(std::string("out-") + op);
      const RunResult r =
          s.quorvel({"--batch", dir, "--batch-op", op, "--batch-out", out, "--batch-pw", "pw"});
      EXPECT_EQ(r.status, 1) << op;
      EXPECT_EQ(r.err, "Не папка: " + dir + "\n") << op;
      EXPECT_EQ(r.out, "") << op;
      EXPECT_FALSE(exists(out)) << op;
    }
  }
}

TEST(BatchInputs, AnEmptyFolderFailsWithAnEmptySummary) {
  Sandbox s;
  // Two levels of parents do not exist yet. The assertion on is_directory shows the run creates
  // the whole chain even though it then fails.
  const std::string out = s.path("deep/er/out");
  const RunResult text = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", out});
  // An empty folder still exits 1, with a 0 of 0 summary.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, summary("text", 0, 0, out));
  EXPECT_TRUE(fs::is_directory(out));

  const RunResult verify = s.quorvel({"--batch", s.in(), "--batch-op", "verify", "--batch-out", out});
  EXPECT_EQ(verify.status, 1);
  // With zero files, verify prints 0.0% and writes a report holding only the header row.
  EXPECT_EQ(verify.out, "Проверка корпуса: открыто 0 из 0 (0.0%) → " + out + "/open-report.csv\n");
  EXPECT_EQ(read_file(out + "/open-report.csv"), "file,opened,pages\n");
}

TEST(BatchOperations, ExportsEveryFile) {
  Sandbox s;
  s.put("two.pdf", text_pdf({"First page", "Second page"}));
  s.put("a.b.pdf", text_pdf({"Fish & <chips>"}));
  const std::string out = s.path("out");
  struct Case {
    const char* op;
    const char* ext;
  } cases[] = {{"text", ".txt"}, {"html", ".html"}, {"doc", ".doc"}};
  for (const Case& c : cases) {
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", c.op, "--batch-out", out});
    EXPECT_EQ(r.status, 0) << c.op << r.err;
    EXPECT_NE(r.out.find(summary(c.op, 2, 2, out)), std::string::npos) << r.out;
    const std::string two = read_file(out + "/two" + c.ext);
    const std::string ab = read_file(out + "/a.b" + c.ext);
    if (std::string(c.op) == "text") {
      // Each page gets a header line, its text and a blank line between pages. The last page ends
      // without a blank line.
      EXPECT_EQ(two, "--- стр. 1 ---\nFirst page\n\n--- стр. 2 ---\nSecond page\n");
      EXPECT_EQ(ab, "--- стр. 1 ---\nFish & <chips>\n");
    } else {
      // rfind with position 0 is a prefix test: the document must start with the doctype line.
      EXPECT_EQ(two.rfind("<!DOCTYPE html>\n", 0), 0u) << c.op;
      EXPECT_NE(two.find("<section><h2>Страница 2</h2>\n<p>Second page</p>\n</section>"), std::string::npos);
      // The HTML and doc exports must escape the ampersand and the angle brackets of the page
      // text.
      EXPECT_NE(ab.find("<p>Fish &amp; &lt;chips&gt;</p>"), std::string::npos) << ab;
      // Compares two booleans, so it asserts both directions: doc output carries the w namespace
      // and html output does not.
      EXPECT_EQ(two.find("xmlns:w=") != std::string::npos, std::string(c.op) == "doc") << c.op;
    }
  }
}

// A page no reader finds must not vanish from an export that says it succeeded.
TEST(BatchOperations, APageThatCannotBeReadFailsItsFile) {
  Sandbox s;
  // The source is damaged so that, per the expected message, page 2 of the two cannot be read.
  // Page 1 alone must not pass as a success.
  s.put("lost.pdf", test::break_object(text_pdf({"First page", "Second page"}), 7, true));
  s.put("sound.pdf", text_pdf({"Only page"}));
  const std::string out = s.path("out");
  for (const char* op : {"text", "html", "doc", "extract-csv"}) {
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", op, "--batch-out", out});
    EXPECT_EQ(r.status, 1) << op;
    // The failure names the page number and the full input path, for every export operation
    // including extract-csv.
    EXPECT_NE(r.err.find("  не читается стр. 2: " + s.in() + "/lost.pdf\n"), std::string::npos) << op << r.err;
    EXPECT_NE(r.out.find(summary(op, 1, 2, out)), std::string::npos) << op << r.out;
  }
  // Only the text run's outputs are checked here. No partial lost.txt may be left, while the sound
  // file's output is written.
  EXPECT_FALSE(std::filesystem::exists(out + "/lost.txt"));
  EXPECT_TRUE(std::filesystem::exists(out + "/sound.txt"));
}

TEST(BatchOperations, WritesEntityCsvOverTheWholeDocument) {
  Sandbox s;
  s.put("a.b.pdf", text_pdf({"Mail ivan.petrov@example.com on 01.02.2024, total 1 234,56",
                             "Call +7 (900) 123-45-67 or ivan.petrov@example.com"}));
  s.put("plain.pdf", text_pdf({"nothing to see"}));
  const std::string out = s.path("out");
  // Leaving out --batch-op selects extract-csv.
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-out", out});  // extract-csv by default
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(summary("extract-csv", 2, 2, out)), std::string::npos) << r.out;
  // The repeated address appears once, and the phone from page 2 comes before the date from page
  // 1. Rows therefore follow the kind of entity over the whole document, not page position. Every
  // kind and value is quoted, and the header is not.
  EXPECT_EQ(read_file(out + "/a.b.csv"),
            "kind,value\n\"Email\",\"ivan.petrov@example.com\"\n\"Телефон\",\"+7 (900) 123-45-67\"\n"
            "\"Дата\",\"01.02.2024\"\n\"Сумма\",\"1 234,56\"\n");
  // A document with no entities still succeeds and gets a header-only file.
  EXPECT_EQ(read_file(out + "/plain.csv"), "kind,value\n");
}

TEST(BatchOperations, RedactsPersonalDataIntoFullCopies) {
  Sandbox s;
  const std::string secret = text_pdf({"Keep this page", "Write to ivan.petrov@example.com today"});
  s.put("secret.pdf", secret);
  s.put("clean.pdf", text_pdf({"nothing personal here"}));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = sorted_lines(r.out);
  // Each file prints an indented count of redacted fragments. Exactly one file reports 0 and one
  // reports 1; the lines are sorted since file order is not fixed.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "    вычеркнуто фрагментов: 0"), 1) << r.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "    вычеркнуто фрагментов: 1"), 1) << r.out;
  const std::string redacted = pdf_text(out + "/secret.pdf");
  EXPECT_EQ(redacted.find("example.com"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("Keep this page"), std::string::npos) << redacted;
  // The copy keeps both pages: the page without personal data is not dropped.
  EXPECT_EQ(pdf_pages(out + "/secret.pdf"), 2);
  EXPECT_NE(pdf_text(out + "/clean.pdf").find("nothing personal here"), std::string::npos);
  // The source stays byte-for-byte as it was written.
  EXPECT_EQ(read_file(s.in("secret.pdf")), secret);
}

TEST(BatchOperations, RedactsRussianOfficeDocumentsForEveryReader) {
  // Invoices and acts from LibreOffice Writer and XeLaTeX (tests/data/pii): the values listed
  // beside each are gone for every reader, and nothing changes but the black boxes.
  Sandbox s;
  const std::vector<std::string> names = {"invoice_writer", "act_xelatex"};
  // Copies the stored samples into the sandbox input folder under their own names.
  for (const std::string& name : names) s.put(name + ".pdf", read_file(data_dir() + "/pii/" + name + ".pdf"));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string source = s.in(name + ".pdf"), copy = out + "/" + name + ".pdf";
    // The values to be hidden are read from a list stored beside each sample. An empty list would
    // make the checks below pass trivially, hence the ASSERT.
    const std::vector<std::string> values = listed_values(data_dir() + "/pii/" + name + ".values");
    ASSERT_FALSE(values.empty());
    for (const Reader& reader : other_readers()) {
      const std::string after = read_with(reader, copy);
      ASSERT_FALSE(after.empty()) << reader.name;
      // readable_values gets the source's text, the copy's text and the list. The test requires
      // zero listed values still readable in the copy for each reader.
      EXPECT_EQ(readable_values(read_with(reader, source), after, values), 0) << reader.name << "\n" << after;
      // This figure must survive redaction in both samples and for every reader.
      EXPECT_NE(after.find("125 000"), std::string::npos) << reader.name;
    }
    // Each page of the source and of the copy is rendered with poppler. Any pixel that differs
    // outside the black boxes counts as a change, and none is allowed.
    for (int page = 0; page < pdf_pages(copy); ++page)
      EXPECT_EQ(changed_outside_black(render_poppler(source, page), render_poppler(copy, page)), 0) << page;
  }
}

TEST(BatchOperations, RedactionOfAManualKeepsEveryOtherWordInPlace) {
  // Lines as TeX writes them, each numbered: "2.15" and the like read as amounts and go; every
  // other word of every line stays, spaced as it was.
  Sandbox s;
  s.put("manual.pdf", manual_like_pdf({3, 10, true}));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines come from the untouched source so that each can be checked against the redacted text.
  std::istringstream before(pdf_text(s.in("manual.pdf")));
  const std::string after = pdf_text(out + "/manual.pdf");
  int amounts = 0, lines = 0;
  for (std::string line; std::getline(before, line);) {
    const size_t space = line.find(' ');
    // Lines without a space have no label and are neither counted nor checked.
    if (space == std::string::npos) continue;
    ++lines;
    const std::string label = line.substr(0, space);
    // A label is an amount when it has at least four characters and a dot third from the end.
    // "2.15" has size 4 with '.' at index 1, so it is an amount; "12.3" has '2' there, so it is
    // not.
    const bool amount = label.size() >= 4 && label[label.size() - 3] == '.';
    amounts += amount;
    // For an amount line, only the words after the label must survive. Any other line must appear
    // whole, with its spacing.
    const std::string expected = amount ? line.substr(space + 1) : line;
    EXPECT_NE(after.find(expected), std::string::npos) << expected;
    if (amount) {
      // The label followed by a space must not appear anywhere in the redacted text.
      EXPECT_EQ(after.find(label + " "), std::string::npos) << label;
    }
  }
  // These counts belong to the generated manual with the arguments passed above. A change to the
  // generator call must update them.
  EXPECT_EQ(lines, 120);
  EXPECT_EQ(amounts, 3 * 31);
}

TEST(BatchOperations, RedactionThatLeavesDataReadableWritesNoCopy) {
  // The address is also drawn by a free-text annotation's appearance over it, which the engine
  // cannot take text out of: the file fails, and no copy with the address readable under a
  // black box is written.
  Sandbox s;
  const std::string line = "Write to ivan.petrov@example.com today";
  const std::string content = "BT /F1 12 Tf 72 720 Td (" + line + ") Tj ET";
  // The appearance draws the same line at (2,5) inside its 260×20 box. That box maps onto the Rect
  // at (70,712), so the text lands at about (72,717), just under the content text at (72,720).
  const std::string ap = "BT /F1 12 Tf 2 5 Td (" + line + ") Tj ET";
  // build_pdf numbers the objects from 1 in list order, which the references 2 0 R through 7 0 R
  // rely on. Object 6 is the annotation and object 7 its appearance form.
  s.put("annotated.pdf",
        build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents 5 0 R /Annots [6 0 R] >>",
                   "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                   "<< /Type /Annot /Subtype /FreeText /Rect [70 712 330 732] /DA (/F1 12 Tf 0 g) /AP << /N 7 0 R >> >>",
                   "<< /Type /XObject /Subtype /Form /BBox [0 0 260 20] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Length " + std::to_string(ap.size()) + " >>\nstream\n" + ap + "\nendstream"}));
  s.put("plain.pdf", text_pdf({"Mail ivan.petrov@example.com now"}));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  // The only stderr line names the failed page and the full path.
  EXPECT_EQ(r.err, "  вычеркнуть не удалось (стр. 1): " + s.in("annotated.pdf") + "\n");
  EXPECT_NE(r.out.find(summary("redact", 1, 2, out)), std::string::npos) << r.out;
  // Four lines: one index line per file, the fragment count of plain.pdf, and the summary. The
  // failed file prints no count.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;  // two names, one count, the summary
  // Only the clean file gets a copy; nothing is written for the annotated one.
  EXPECT_EQ(listing(out), std::vector<std::string>{"plain.pdf"});
  EXPECT_EQ(pdf_text(out + "/plain.pdf").find("example.com"), std::string::npos);
}

TEST(BatchOperations, RedactionFailsEveryFileWhoseValueAReaderStillSees) {
  // What the window refuses, the batch fails: a value in a string split over two content
  // streams, one in a text array that PDFium skips and poppler draws, one named by a link on
  // another page. The page it fails on is said, and no copy is written.
  Sandbox s;
  // Builds a one-page file with the catalog, page tree, page and font as objects 1 to 4. Each
  // string becomes one content stream, referenced in order as objects 5, 6 and so on. annots is
  // inserted into the page dictionary as given.
  auto one_page = [](const std::vector<std::string>& streams, const std::string& annots = "") {
    std::string refs;
    for (size_t i = 0; i < streams.size(); ++i) refs += std::to_string(5 + i) + " 0 R ";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents [" +
            refs + "]" + annots + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    for (const std::string& c : streams)
      objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    return build_pdf(objs);
  };
  // The first stream ends inside the string literal and the second finishes it, so the address
  // exists only across the join.
  s.put("split.pdf", one_page({"BT /F1 12 Tf 72 700 Td (ivan.petrov@exa", "mple.com) Tj ET"}));
  // The TJ array mixes strings with a name, a dictionary, booleans, null, a nested array and the
  // out-of-range number 1e999. The address sits among them; the amount on the first line is on the
  // same page.
  s.put("array.pdf", one_page({"BT /F1 12 Tf 72 720 Td (Paid 12.50) Tj ET BT /F1 12 Tf 72 650 Td "
                               "[(Hel) /Name (lo) << /A 1 >> true null [1 2] (ivan.petrov@example.com) 1e999 (x)] TJ ET"}));
  // The address is drawn on page 1 and named only in the mailto link on page 2. The expected
  // failure therefore points at page 2.
  const std::string links = make_pdf(
      {PageSpec{612, 792, "BT /F1 12 Tf 72 720 Td (Write to ivan.petrov@example.com) Tj ET", "", ""},
       PageSpec{612, 792, "BT /F1 12 Tf 72 720 Td (Contact) Tj ET",
                "/Annots [<< /Type /Annot /Subtype /Link /Rect [72 718 200 730] /A << /S /URI "
                "/URI (mailto:ivan.petrov@example.com) >> >>]",
                ""}});
  s.put("link.pdf", links);
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> errors = sorted_lines(r.err);
  // One line per file, compared sorted because file order is not fixed. Each line reports the page
  // that failed.
  EXPECT_EQ(errors, (std::vector<std::string>{"  вычеркнуть не удалось (стр. 1): " + s.in("array.pdf"),
                                              "  вычеркнуть не удалось (стр. 1): " + s.in("split.pdf"),
                                              "  вычеркнуть не удалось (стр. 2): " + s.in("link.pdf")}))
      << r.err;
  // No copy is written for any of the three files.
  EXPECT_TRUE(listing(out).empty());
}

TEST(BatchOperations, UnknownOperationFailsEveryFileThatOpens) {
  Sandbox s;
  s.put("one.pdf", text_pdf({"1"}));
  s.put("two.pdf", text_pdf({"2"}));
  const std::string out = s.path("out");
  // Operation names are case-sensitive, so "Text" is unknown. The run still opens and lists every
  // file, and prints one error line for each.
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "Text", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Неизвестная операция: Text\nНеизвестная операция: Text\n");
  // Indices follow the order listing returns, and both sides are sorted. The summary repeats the
  // operation as typed.
  std::vector<std::string> expected = {"[1] " + listing(s.in())[0], "[2] " + listing(s.in())[1],
                                       "Пакетная обработка (Text): успешно 0 из 2 → " + out};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_lines(r.out), expected);
  // The output folder is created before the operation is found unknown, and stays empty.
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(BatchOperations, RefusesOutputsThatWouldCollide) {
  Sandbox s;
  const std::string upper = text_pdf({"upper"});
  s.put("report.pdf", text_pdf({"lower"}));
  // On a case-sensitive filesystem both names map to report.txt. Both are refused rather than one
  // overwriting the other, and other.pdf still succeeds: 1 of 3.
  s.put("report.PDF", upper);
  s.put("other.pdf", text_pdf({"other"}));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sorted_lines(r.err),
            (std::vector<std::string>{"  пропуск (имя вывода совпадает с другим файлом): " + s.in("report.PDF"),
                                      "  пропуск (имя вывода совпадает с другим файлом): " + s.in("report.pdf")}));
  EXPECT_NE(r.out.find(summary("text", 1, 3, out)), std::string::npos);
  EXPECT_EQ(listing(out), std::vector<std::string>{"other.txt"});

  // Into the input folder itself (named another way): only outputs that would replace an input
  // are refused. report.PDF and report.pdf share the output name report.pdf as well.
  const std::string same = s.in() + "/.";
  // Redaction keeps the ".pdf" name, so other.pdf would replace itself and is refused. The two
  // report files still collide with each other.
  const RunResult red = s.quorvel({"--batch", s.in(), "--batch-op", "redact", "--batch-out", same});
  EXPECT_EQ(red.status, 1);
  EXPECT_EQ(sorted_lines(red.err),
            (std::vector<std::string>{"  пропуск (вывод заменил бы исходный файл): " + s.in("other.pdf"),
                                      "  пропуск (имя вывода совпадает с другим файлом): " + s.in("report.PDF"),
                                      "  пропуск (имя вывода совпадает с другим файлом): " + s.in("report.pdf")}));
  // Neither refused input was overwritten.
  EXPECT_EQ(read_file(s.in("report.PDF")), upper);

  fs::remove(s.in("report.PDF"));
  // With the duplicate gone, text output into the input folder is allowed, since report.txt
  // replaces no input.
  const RunResult txt = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", same});
  EXPECT_EQ(txt.status, 0) << txt.err;
  EXPECT_TRUE(exists(s.in("report.txt")));
}

TEST(BatchOperations, UnwritableOutputCountsAsFailure) {
  Sandbox s;
  s.put("one.pdf", text_pdf({"1"}));
  // A regular file stands where the output's parent folder would be, so no output under it can be
  // created.
  write_file(s.path("blocker"), "a file where a folder should be");
  const std::string out = s.path("blocker") + "/out";
  for (const char* op : {"text", "extract-csv", "redact"}) {
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", op, "--batch-out", out});
    EXPECT_EQ(r.status, 1) << op;
    // For per-file operations the failure shows only as 0 of 1 in the summary and status 1.
    EXPECT_NE(r.out.find(summary(op, 0, 1, out)), std::string::npos) << op << r.out;
  }
  const RunResult v = s.quorvel({"--batch", s.in(), "--batch-op", "verify", "--batch-out", out});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "Не удалось записать отчёт: " + out + "/open-report.csv\n");
  // The cause follows the line: the system's text of the write that failed, in the locale this
  // process reads it in.
  const RunResult m =
      s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out + "/m.pdf"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(m.status, 1);
  // The message is the path, a colon, and the system text for "not a directory".
  EXPECT_EQ(m.err, "Не удалось сохранить: " + out + "/m.pdf: " + std::strerror(ENOTDIR) + "\n");
}

TEST(BatchVerify, WritesTheOpenReportExactly) {
  Sandbox s;
  s.put("good.pdf", text_pdf({"one", "two"}));
  s.put("empty.pdf", "");
  s.put("garbage.pdf", "%PDF-1.4 this is not a document");
  // Protected with a user password, so it does not open without one and is reported as not opened.
  s.put("locked.pdf", qpdf_encrypt(text_pdf({"x"}), "user", "owner"));
  s.put("q\"uote,comma.pdf", text_pdf({"q"}));
  s.put("line\nbreak.pdf", text_pdf({"l"}));
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "verify", "--batch-out", out});
  // verify exits 1 if any file fails to open, but prints nothing on stderr for those files.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // 3 opened of 6 is 50.0%, with one decimal place.
  EXPECT_EQ(r.out, "Проверка корпуса: открыто 3 из 6 (50.0%) → " + out + "/open-report.csv\n");
  const std::map<std::string, std::string> rows = {
      {"good.pdf", "\"good.pdf\",yes,2\n"},
      {"empty.pdf", "\"empty.pdf\",no,0\n"},
      {"garbage.pdf", "\"garbage.pdf\",no,0\n"},
      {"locked.pdf", "\"locked.pdf\",no,0\n"},
      {"q\"uote,comma.pdf", "\"q\"\"uote,comma.pdf\",yes,1\n"},
      {"line\nbreak.pdf", "\"line\nbreak.pdf\",yes,1\n"},
  };
  std::string expected = "file,opened,pages\n";
  // Report rows follow the order listing returns for the input folder. rows.at throws on any name
  // that has no expected row.
  for (const std::string& name : listing(s.in())) expected += rows.at(name);
  EXPECT_EQ(read_file(out + "/open-report.csv"), expected);

  Sandbox all;
  all.put("a.pdf", text_pdf({"a"}));
  all.put("b.pdf", text_pdf({"b"}));
  all.put("c.pdf", "not a pdf");
  // Without --batch-out the report goes to "out" inside the input folder.
  const RunResult third = all.quorvel({"--batch", all.in(), "--batch-op", "verify"});
  EXPECT_EQ(third.status, 1);
  // 2 of 3 prints as 66.7%: rounded to one decimal.
  EXPECT_EQ(third.out, "Проверка корпуса: открыто 2 из 3 (66.7%) → " + all.in() + "/out/open-report.csv\n");
  fs::remove(all.in("c.pdf"));
  // Even under a Russian locale the percentage keeps a dot as the decimal separator.
  const RunResult ok = all.quorvel({"--batch", all.in(), "--batch-op", "verify"}, {{"LC_ALL", "ru_RU.UTF-8"}});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "Проверка корпуса: открыто 2 из 2 (100.0%) → " + all.in() + "/out/open-report.csv\n");
}

// Names sort byte-wise: "10" before "2", digits before "B", "B" before "a". Indices count every
// PDF, including the skipped 5.pdf ([3]), but not notes.txt. Every file after the first joined one
// is prefixed with "+ ".
TEST(BatchMerge, JoinsInNameOrderAndSkipsWhatDoesNotMerge) {
  Sandbox s;
  s.put("10.pdf", text_pdf({"ten"}));
  s.put("2.pdf", text_pdf({"two"}));
  s.put("5.pdf", "%PDF-1.4 broken");
  s.put("B.pdf", text_pdf({"bee", "bee again"}));
  s.put("a.pdf", text_pdf({"ay"}));
  s.put("notes.txt", "ignored");
  const std::string out = s.path("merged.pdf");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
  // A skipped file fails the run, as in every other operation; the rest is still written.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "[1] 10.pdf\n[2] + 2.pdf\n[4] + B.pdf\n[5] + a.pdf\nОбъединено 4 файлов → " + out + "\n");
  // Merge skip lines carry the bare file name, not the full path used by the per-file operations.
  EXPECT_EQ(r.err, "  пропуск (merge: не открылся): 5.pdf\n");
  // 1 + 1 + 2 + 1 pages from the four joined files.
  EXPECT_EQ(pdf_pages(out), 5);
  const std::string text = pdf_text(out);
  const size_t ten = text.find("ten"), two = text.find("two"), bee = text.find("bee again"), ay = text.find("ay");
  ASSERT_NE(ay, std::string::npos) << text;
  // The first page text of each file must appear in merge order.
  EXPECT_TRUE(ten < two && two < bee && bee < ay) << text;
}

// Files that open and show their pages but that the merge cannot take (here the trailer names
// an encryption dictionary that is a number) are left out wherever they stand, and every other
// file joins in its place.
TEST(BatchMerge, LeavesOutFilesTheMergeCannotTakeWhereverTheyStand) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (refused) Tj ET";
  // Object 6 is the number 42, and the trailer's Encrypt entry points at it. The file shows its
  // page but the merge cannot take it.
  const std::string refused = build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "42"},
      "/Encrypt 6 0 R");
  Sandbox s;
  std::string expected_out;
  std::vector<std::string> expected_skips;
  std::vector<int> joined;
  for (int k = 1; k <= 12; ++k) {
    // Names are zero-padded so that name order equals k, for example 09 before 10.
    const std::string name = (k < 10 ? "0" : "") + std::to_string(k) + ".pdf";
    // Faulty files at positions 4, 9 and 10 test a skip in the middle, back to back, and just past
    // the first two-digit name.
    const bool fault = k == 4 || k == 9 || k == 10;
    s.put(name, fault ? refused : text_pdf({"file" + std::to_string(k)}));
    if (fault) {
      expected_skips.push_back(name);
    } else {
      // A joined file keeps its own index k. Only the first joined one lacks "+ ".
      expected_out += "[" + std::to_string(k) + "] " + (joined.empty() ? "" : "+ ") + name + "\n";
      joined.push_back(k);
    }
  }
  const std::string out = s.path("m.pdf");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected_out + "Объединено 9 файлов → " + out + "\n");
  // One line for each file left out, its cause between the words and the name.
  std::vector<std::string> skips;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("  пропуск (merge: страницы не добавлены", 0), 0u) << line;
    // The file name starts after the last "): ", which ends the cause text.
    skips.push_back(line.substr(line.rfind("): ") + 3));
  }
  EXPECT_EQ(skips, expected_skips) << r.err;
  EXPECT_EQ(pdf_pages(out), 9);
  const std::string text = pdf_text(out);
  size_t last = 0;
  for (int k : joined) {
    // The trailing newline stops "file1" from matching inside "file10", "file11" or "file12".
    const size_t at = text.find("file" + std::to_string(k) + "\n");
    ASSERT_NE(at, std::string::npos) << k << text;
    // Positions must not decrease, so joined files keep their order.
    EXPECT_GE(at, last) << k;
    last = at;
  }
  // No page of a left-out file made it into the result.
  EXPECT_EQ(text.find("refused"), std::string::npos);
}

TEST(BatchMerge, EdgeCases) {
  {
    Sandbox s;  // a single file: a full copy of it, into the default output "in/out"
    s.put("only.pdf", text_pdf({"alone"}));
    // With no --batch-out, merge writes its PDF to the path "out" inside the input folder, a file
    // rather than a folder.
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[1] only.pdf\nОбъединено 1 файлов → " + s.in() + "/out\n");
    EXPECT_EQ(pdf_pages(s.in("out")), 1);
  }
  {
    // The first file that opens starts the result and gets no "+", though its index is 2.
    Sandbox s;  // the first file in name order does not open: the result starts from the next
    s.put("0-damaged.pdf", "%PDF-1.4 broken");
    s.put("1.pdf", text_pdf({"fine"}));
    s.put("2.pdf", text_pdf({"also fine"}));
    const std::string out = s.path("m.pdf");
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  пропуск (merge: не открылся): 0-damaged.pdf\n");
    EXPECT_EQ(r.out, "[2] 1.pdf\n[3] + 2.pdf\nОбъединено 2 файлов → " + out + "\n");
    EXPECT_EQ(pdf_pages(out), 2);
  }
  {
    Sandbox s;  // no file opens: nothing is written
    s.put("a.pdf", "%PDF-1.4 broken");
    s.put("b.pdf", "");
    const std::string out = s.path("m.pdf");
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
    EXPECT_EQ(r.status, 1);
    // Each file's cause is listed, then a closing line that no PDF opened. Nothing goes to stdout.
    EXPECT_EQ(r.err, "  пропуск (merge: не открылся): a.pdf\n  пропуск (merge: пусто): b.pdf\nНи один PDF не открылся.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(out));
  }
  {
    // Writing the result into the input folder must not make the second run merge it too. Both
    // runs give 2 files and 2 pages.
    Sandbox s;  // the result written into the folder is left out of the next run
    s.put("a.pdf", text_pdf({"a"}));
    s.put("b.pdf", text_pdf({"b"}));
    const std::string out = s.in("all.pdf");
    for (int run = 0; run < 2; ++run) {
      const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "[1] a.pdf\n[2] + b.pdf\nОбъединено 2 файлов → " + out + "\n") << run;
      EXPECT_EQ(pdf_pages(out), 2) << run;
    }
  }
  {
    Sandbox s;  // no PDF at all
    s.put("a.txt", "x");
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", s.path("m.pdf")});
    EXPECT_EQ(r.status, 1);
    // A folder with no PDF fails with that single line.
    EXPECT_EQ(r.err, "Нет PDF в папке.\n");
  }
  {
    // Unlike the per-file operations, which create their output folder with all its parents, merge
    // does not create missing folders.
    Sandbox s;  // the output's folder does not exist and is not made
    s.put("a.pdf", text_pdf({"a"}));
    const std::string out = s.path("no/such/m.pdf");
    const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Не удалось сохранить: " + out + ": " + std::strerror(ENOENT) + "\n");
    EXPECT_FALSE(exists(s.path("no")));
  }
}

// A file counts only when all its pages are in the result: PDFium counts a page in each of
// these trees that the import cannot take.
TEST(BatchMerge, CountsAFileOnlyWithAllItsPages) {
  Sandbox s;
  s.put("1.pdf", text_pdf({"first"}));
  // A page tree whose only kid is null while it claims one page.
  s.put("2.pdf", tree_pdf("/Kids [null] /Count 1"));
  // One real kid and a null beside it, so only part of the claimed pages can be imported.
  s.put("3.pdf", tree_pdf("/Kids [3 0 R null] /Count 2"));
  // No kids at all and a count of 0.
  s.put("4.pdf", tree_pdf("/Count 0"));
  s.put("5.pdf", text_pdf({"fifth"}));
  const std::string out = s.path("m.pdf");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "merge", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  // Only files 1 and 5 are joined; the three trees are skipped with their causes.
  EXPECT_EQ(r.out, "[1] 1.pdf\n[5] + 5.pdf\nОбъединено 2 файлов → " + out + "\n");
  EXPECT_EQ(r.err,
            "  пропуск (merge: нет читаемых страниц): 2.pdf\n"
            "  пропуск (merge: не все страницы читаются): 3.pdf\n"
            "  пропуск (merge: нет читаемых страниц): 4.pdf\n");
  EXPECT_EQ(pdf_pages(out), 2);
}

// The open check and the per-file operations over documents without a page to read and over
// AES-256 whose sealed permissions PDFium refuses.
TEST(BatchVerify, NeedsAReadablePageAndReadsWhatQpdfDecrypts) {
  Sandbox s;
  s.put("a-sound.pdf", tree_pdf("/Kids [3 0 R] /Count 1"));
  // A page count far beyond any kids, with no Kids array at all.
  s.put("b-no-kids.pdf", tree_pdf("/Count 9999999999"));
  s.put("c-empty-kids.pdf", tree_pdf("/Kids [] /Count 0"));
  s.put("d-nulls.pdf", tree_pdf("/Kids [null] /Count 1"));
  const std::string sealed = permissions_disagree(qpdf_encrypt(text_pdf({"sealed"}), "", "owner"));
  // Guards the helper: an empty result would test an empty file instead.
  ASSERT_FALSE(sealed.empty());
  s.put("e-sealed.pdf", sealed);
  const std::string out = s.path("out");
  const RunResult r = s.quorvel({"--batch", s.in(), "--batch-op", "verify", "--batch-out", out});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> rows = sorted_lines(read_file(out + "/open-report.csv"));
  // Sorted byte-wise: the quote that starts each row sorts before 'f', so the header comes last.
  // Only the sound tree and the sealed file open, each with 1 page.
  EXPECT_EQ(rows, (std::vector<std::string>{"\"a-sound.pdf\",yes,1", "\"b-no-kids.pdf\",no,0",
                                            "\"c-empty-kids.pdf\",no,0", "\"d-nulls.pdf\",no,0",
                                            "\"e-sealed.pdf\",yes,1", "file,opened,pages"}));

  const RunResult text = s.quorvel({"--batch", s.in(), "--batch-op", "text", "--batch-out", out});
  EXPECT_EQ(text.status, 1);
  for (const char* name : {"b-no-kids.pdf", "c-empty-kids.pdf", "d-nulls.pdf"})
    EXPECT_NE(text.err.find("  не открылся: " + s.in(name) + "\n"), std::string::npos) << name << text.err;
  // 2 of 5: the sound tree and the sealed file, whose text is read as the next line checks.
  EXPECT_NE(text.out.find(summary("text", 2, 5, out)), std::string::npos) << text.out;
  EXPECT_NE(read_file(out + "/e-sealed.txt").find("sealed"), std::string::npos);
}

TEST(BatchCommandLine, OptionsAreOrderFreeAndTheLastOneWins) {
  Sandbox s;
  s.put("x.pdf", text_pdf({"mail me at a@example.org"}));
  const std::string out = s.path("o");
  // "stray" is ignored, and the first --batch is overridden by the second. A trailing --batch-pw
  // with no value still leaves the run at status 0.
  const RunResult r = s.quorvel({"stray", "--batch-op", "text", "--batch", s.path("nowhere"), "--batch-out", out,
                                 "--batch", s.in(), "--batch-pw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[1] x.pdf\n" + summary("text", 1, 1, out));

  // Defaults: entity CSV into the folder string with "/out" appended as text.
  const RunResult d = s.quorvel({"--batch", s.in() + "/"});
  EXPECT_EQ(d.status, 0) << d.err;
  // The slash is kept and "/out" is appended as text, so the summary shows "//out". The files
  // still land in the folder's out.
  EXPECT_EQ(d.out, "[1] x.pdf\n" + summary("extract-csv", 1, 1, s.in() + "//out"));
  EXPECT_EQ(read_file(s.in("out/x.csv")), "kind,value\n\"Email\",\"a@example.org\"\n");
}

TEST(BatchCommandLine, NeedsNoDisplay) {
  Sandbox s;
  s.put("x.pdf", text_pdf({"x"}));
  // The Qt platform is set to one that does not exist, and both display variables are passed as
  // nullopt. Batch verify must still succeed.
  const RunResult ok = s.quorvel({"--batch", s.in(), "--batch-op", "verify"}, {{"QT_QPA_PLATFORM", "nonexistent"},
                                                                             {"DISPLAY", std::nullopt},
                                                                             {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  s.put("bad.pdf", "");
  // Only the platform override here. The failure status and stderr must hold just the skip line
  // and no platform message.
  const RunResult bad = s.quorvel({"--batch", s.in(), "--batch-op", "text"}, {{"QT_QPA_PLATFORM", "nonexistent"}});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_EQ(bad.err, "  пропуск (пусто): " + s.in("bad.pdf") + "\n");
  // The window does need one, and says why it cannot start rather than ending without a word.
  const RunResult window = s.quorvel({s.in("x.pdf")}, {{"QT_QPA_PLATFORM", "nonexistent"}});
  EXPECT_NE(window.status, 0);
  EXPECT_NE(window.err.find("platform plugin"), std::string::npos) << window.err;
}

}  // namespace
}  // namespace quorvel::test
