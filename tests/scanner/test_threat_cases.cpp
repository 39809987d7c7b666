// Small files that tolerant readers open, each held against qpdf's view of its active content:
// whatever qpdf shows as JavaScript, a launch, an open action that does more than show a place,
// an attachment or a dangerous link is never rated clean, and an open action that only shows a
// page does not raise an alarm.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "scanner/qpdf_oracle.h"
#include "scanner/scan.h"
#include "scanner/security.h"

namespace {

using quorvel::security::Severity;
using quorvel::security::ThreatKind;
using quorvel::security::ThreatReport;
using quorvel::security::Verdict;
using quorvel::test::as_bytes;
using quorvel::test::build_pdf;

bool clean(const ThreatReport& r) { return !r.failed && r.verdict == Verdict::Clean; }

std::string zlib_of(const std::string& s) {
  uLongf size = compressBound(static_cast<uLong>(s.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(s.data()),
                     static_cast<uLong>(s.size())),
            Z_OK);
  out.resize(size);
  return out;
}

const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// A one-page document whose catalog holds `catalog_extra`, with more objects from 4 on.
std::string doc(const std::string& catalog_extra, const std::vector<std::string>& more = {},
                const std::string& page = kPage) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>", kPages, page};
  objects.insert(objects.end(), more.begin(), more.end());
  return build_pdf(objects);
}

// A document whose catalog (1) and open action (4, JavaScript) are packed in object stream 5,
// found only through a cross-reference stream (6). `dict_extra` goes first in the object
// stream's dictionary, `header` stands for "5 0 obj"; with `update`, an incremental update
// follows whose cross-reference stream reaches the first one by /Prev.
std::string packed_script(const std::string& dict_extra, const std::string& header = "5 0 obj",
                          bool update = false, bool inside_other_stream = false, bool broken_xref = false) {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R >>";
  const std::string action = "<< /S /JavaScript /JS (app.alert\\(1\\)) >>";
  const std::string table = "1 0 4 " + std::to_string(catalog.size() + 1) + " ";
  const std::string packed = zlib_of(table + catalog + "\n" + action);
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offset(9, 0);
  offset[2] = out.size();
  out += "2 0 obj\n" + kPages + "\nendobj\n";
  offset[3] = out.size();
  out += "3 0 obj\n" + kPage + "\nendobj\n";
  const std::string stream = header + "\n<< " + dict_extra + " /Type /ObjStm /N 2 /First " +
                             std::to_string(table.size()) + " /Filter /FlateDecode /Length " +
                             std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  if (inside_other_stream) {
    // Inside the data of an object that nothing refers to: only the offset leads to it.
    out += "7 0 obj\n<< /Length " + std::to_string(stream.size()) + " >>\nstream\n";
    offset[5] = out.size();
    out += stream + "\nendstream\nendobj\n";
  } else {
    offset[5] = out.size();
    out += stream;
  }
  const auto entry = [](int type, std::size_t a, int b) {
    std::string e(7, '\0');
    e[0] = static_cast<char>(type);
    for (int k = 0; k < 4; ++k) e[1 + k] = static_cast<char>(a >> (8 * (3 - k)));
    e[5] = static_cast<char>(b >> 8);
    e[6] = static_cast<char>(b);
    return e;
  };
  if (broken_xref) return out + "trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n9\n%%EOF\n";
  offset[6] = out.size();
  std::string rows = entry(0, 0, 65535) + entry(2, 5, 0) + entry(1, offset[2], 0) + entry(1, offset[3], 0) +
                     entry(2, 5, 1) + entry(1, offset[5], 0) + entry(1, offset[6], 0);
  out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offset[6]) + "\n%%EOF\n";
  if (!update) return out;
  offset[7] = out.size();
  out += "7 0 obj\n<< /Producer (update) >>\nendobj\n";
  offset[8] = out.size();
  rows = entry(1, offset[7], 0) + entry(1, offset[8], 0);
  out += "8 0 obj\n<< /Type /XRef /Size 9 /Index [7 2] /W [1 4 2] /Root 1 0 R /Info 7 0 R /Prev " +
         std::to_string(offset[6]) + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(offset[8]) + "\n%%EOF\n";
  return out;
}

// A page with one link whose action's /URI is `uri` as written.
std::string link(const std::string& uri, const std::vector<std::string>& more = {}) {
  return doc("", more,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot /Subtype /Link "
             "/Rect [0 0 50 50] /A << /S /URI /URI " + uri + " >> >>] >>");
}

std::string qpdf(const std::string& pdf, std::vector<std::string> args) {
  quorvel::test::TempDir dir;
  quorvel::test::write_file(dir.file("in.pdf"), pdf);
  std::vector<std::string> argv{"qpdf", "--allow-weak-crypto"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {dir.file("in.pdf"), dir.file("out.pdf")});
  const int rc = quorvel::test::run_program(argv);
  if (rc != 0 && rc != 3) return {};
  return quorvel::test::read_file(dir.file("out.pdf"));
}

std::vector<std::string> encrypt(const std::string& bits, const std::string& aes, const std::string& streams) {
  std::vector<std::string> args{"--object-streams=" + streams, "--encrypt", "", "boss", bits};
  if (!aes.empty()) args.push_back("--use-aes=" + aes);
  args.push_back("--");
  return args;
}

struct Case {
  const char* what;
  std::string pdf;
  bool clean;
  // What qpdf shows, where it differs from !clean: the scan may be more careful than qpdf.
  std::optional<bool> qpdf_active = std::nullopt;
};

std::vector<Case> cases() {
  const std::string dest_goto = "<< /S /GoTo /D [3 0 R /Fit] >>";
  const std::string script = "<< /S /JavaScript /JS (app.alert\\(1\\)) >>";
  const std::string embedded = "<< /Length 5 >>\nstream\nhello\nendstream";
  return {
      // Open actions that only show a place, and those that do more.
      {"destination array", doc("/OpenAction [3 0 R /XYZ null null 0]"), true},
      {"named destination", doc("/OpenAction /chapter1"), true},
      {"destination by string", doc("/OpenAction (chapter1)"), true},
      {"go-to action", doc("/OpenAction " + dest_goto), true},
      {"destination by reference", doc("/OpenAction 4 0 R", {"[3 0 R /FitH 200]"}), true},
      {"go-to by reference to a destination by reference", doc("/OpenAction 4 0 R", {"<< /S /GoTo /D 5 0 R >>", "[3 0 R /Fit]"}), true},
      {"go-to packed in an object stream",
       qpdf(doc("/OpenAction 4 0 R", {dest_goto}), {"--object-streams=generate"}), true},
      {"go-to with a further action", doc("/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /Named /N /Print >> >>"), false},
      {"script", doc("/OpenAction " + script), false},
      {"script by reference", doc("/OpenAction 4 0 R", {script}), false},
      {"launch", doc("/OpenAction << /S /Launch /F (calc.exe) >>"), false},
      {"web link", doc("/OpenAction << /S /URI /URI (https://example.org) >>"), false},
      {"named action", doc("/OpenAction << /S /Named /N /Print >>"), false},
      {"remote go-to", doc("/OpenAction << /S /GoToR /F (other.pdf) /D [0 /Fit] >>"), false},
      // qpdf drops the entry; the scan cannot tell that no reader finds the object.
      {"reference to nothing", doc("/OpenAction 9 0 R"), false, false},
      // Object streams behind text that looks like an object's start.
      {"object stream behind a string", packed_script("/Note (see 1 0 obj)"), false},
      {"object stream behind a comment", packed_script("% 1 0 obj\n"), false},
      {"comment inside the object's header", packed_script("", "5 0 %c\nobj"), false},
      {"object stream in the /Prev chain of an update", packed_script("/Note (see 1 0 obj)", "5 0 obj", true), false},
      // A reader that rebuilds the cross-reference data finds the object stream by its header;
      // qpdf cannot open the file.
      {"object stream behind a string in a file without cross-reference data",
       packed_script("/Note (see 1 0 obj)", "5 0 obj", false, false, true), false, false},
      {"object stream that only the cross-reference data finds",
       packed_script("/Note (see 1 0 obj)", "5 0 obj", false, true), false},
      // Tokens that readers skip in the object stream's dictionary.
      {"unknown keyword", packed_script("/X foo"), false},
      {"malformed number", packed_script("/X 12abc"), false},
      {"stray delimiter", packed_script("/X ]"), false},
      // Attachments whatever their /Type says.
      {"name tree of embedded files",
       doc("/Names << /EmbeddedFiles << /Names [(a.txt) 4 0 R] >> >>",
           {"<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 5 0 R >> >>", embedded}),
       false},
      {"attachment annotation",
       doc("", {"<< /Type /Filespec /F (a.txt) /EF << /F 5 0 R >> >>", embedded},
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot /Subtype /FileAttachment "
           "/Rect [0 0 20 20] /FS 4 0 R >>] >>"),
       false},
      // Link schemes however the string is written.
      {"hexadecimal link", link("<66696C653A2F2F2F6574632F706173737764>"), false},
      {"octal escapes", link("(\\152avascript:alert\\(1\\))"), false},
      {"indirect link", link("4 0 R", {"(javascript:alert\\(1\\))"}), false},
      {"UTF-16 link", link("<FEFF006A006100760061007300630072006900700074003A0078>"), false},
      {"indirect link packed", qpdf(link("4 0 R", {"(file:///etc/passwd)"}), {"--object-streams=generate"}), false},
      {"link in an RC4 file", qpdf(link("(javascript:alert\\(1\\))"), encrypt("128", "n", "disable")), false},
      {"link in an AES-256 file", qpdf(link("(javascript:alert\\(1\\))"), encrypt("256", "", "disable")), false},
      {"indirect link in an AES-128 file", qpdf(link("4 0 R", {"(data:text/html,x)"}), encrypt("128", "y", "disable")), false},
      {"web link in an AES-256 file", qpdf(link("(https://example.org)"), encrypt("256", "", "disable")), true},
      {"web link", link("<68747470733A2F2F6578616D706C652E6F7267>"), true},
  };
}

TEST(ThreatCases, VerdictsAgreeWithWhatQpdfSees) {
  quorvel::test::TempDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.pdf.empty());
    const std::string path = dir.file("case.pdf");
    ASSERT_TRUE(quorvel::test::write_file(path, c.pdf));
    const auto seen = quorvel::test::oracle::qpdf_sees(path);
    // Where qpdf is to see nothing, it may also fail to read the file at all.
    if (c.qpdf_active.value_or(true)) {
      ASSERT_TRUE(seen.readable);
    }
    const ThreatReport r = quorvel::security::scan(as_bytes(c.pdf));
    EXPECT_EQ(seen.any(), c.qpdf_active.value_or(!c.clean)) << (seen.any() ? seen.active.front() : "");
    if (seen.any()) {
      EXPECT_FALSE(clean(r));
    }
    EXPECT_EQ(clean(r), c.clean);
  }
}

TEST(ThreatCases, AnOpenActionThatShowsAPlaceIsListedAsInfo) {
  const ThreatReport shows = quorvel::security::scan(as_bytes(doc("/OpenAction [3 0 R /XYZ null null 0]")));
  ASSERT_EQ(shows.findings.size(), 1u);
  EXPECT_EQ(shows.findings[0].kind, ThreatKind::OpenAction);
  EXPECT_EQ(shows.findings[0].severity, Severity::Info);
  const ThreatReport named = quorvel::security::scan(as_bytes(doc("/OpenAction << /S /Named /N /Print >>")));
  ASSERT_EQ(named.findings.size(), 1u);
  EXPECT_EQ(named.findings[0].severity, Severity::High);
  EXPECT_EQ(named.verdict, Verdict::Dangerous);
}

TEST(ThreatCases, LinksKeepTheirTextAsReadersDecodeIt) {
  const struct {
    std::string uri;
    std::string detail;
  } links[] = {
      {"<66696C653A2F2F2F6574632F706173737764>", "file:///etc/passwd"},
      {"(\\152ava\\\nscript:\\(1\\))", "javascript:(1)"},
      {"<FEFF00200044004100540041003A00E9>", " DATA:\xC3\xA9"},
      {"4 0 R", "vbscript:x"},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.uri);
    const ThreatReport r = quorvel::security::scan(as_bytes(link(l.uri, {"(vbscript:x)"})));
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].kind, ThreatKind::SuspiciousUri);
    EXPECT_EQ(r.findings[0].detail, l.detail);
  }
}

TEST(ThreatCases, ALinkInALockedFileIsJudgedOnceThePasswordIsGiven) {
  const std::string locked = qpdf(link("(javascript:alert\\(1\\))"),
                                  {"--object-streams=disable", "--encrypt", "secret", "boss", "256", "--"});
  ASSERT_FALSE(locked.empty());
  const ThreatReport without = quorvel::security::scan(as_bytes(locked));
  EXPECT_TRUE(without.failed);
  EXPECT_TRUE(without.needs_password);
  const ThreatReport with = quorvel::security::scan(as_bytes(locked), "secret");
  EXPECT_FALSE(with.failed);
  ASSERT_TRUE(with.has(ThreatKind::SuspiciousUri));
  for (const auto& f : with.findings) {
    if (f.kind == ThreatKind::SuspiciousUri) {
      EXPECT_EQ(f.detail, "javascript:alert(1)");
    }
  }
}

TEST(ThreatCases, ADictionaryCutOffBeforeItsStreamIsNeverClean) {
  // The object stream's dictionary runs into an unterminated string up to the end of the file,
  // over what may be its data.
  const std::string pdf = doc("", {"<< /Type /ObjStm /N 1 /First 4 /X (a >>\nstream\n6 0 << /JS (x\\051 >>"});
  const ThreatReport r = quorvel::security::scan(as_bytes(pdf));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.verdict, Verdict::Dangerous);
}

TEST(ThreatCases, OfficeDocumentsWithAPlainOpenActionAreClean) {
  for (const char* name : {"office_letter.pdf", "office_invoice.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = quorvel::test::data_dir() + "/scanner/" + name;
    const std::string pdf = quorvel::test::read_file(path);
    ASSERT_FALSE(pdf.empty());
    const auto seen = quorvel::test::oracle::qpdf_sees(path);
    ASSERT_TRUE(seen.readable);
    EXPECT_TRUE(seen.destination_open_action);
    EXPECT_FALSE(seen.any());
    const ThreatReport r = quorvel::security::scan(as_bytes(pdf));
    EXPECT_TRUE(clean(r));
    EXPECT_TRUE(r.has(ThreatKind::OpenAction));
  }
}

}  // namespace
