// Redaction of given values with MuPDF, the peer of bench_redact: every place where a value
// occurs on a page gets a redaction annotation, the page's redactions are applied, and the file
// is saved. Usage: mutool run redact_mupdf.js in.pdf values.txt out.pdf (one value a line).
var args = scriptArgs;
var doc = new PDFDocument(args[0]);
var values = read(args[1]).split("\n").filter(function (v) { return v.length > 0; });
var n = doc.countPages();
var hits = 0;
for (var i = 0; i < n; ++i) {
  var page = doc.loadPage(i);
  var text = page.toStructuredText();  // read once, searched for every value
  var marked = false;
  for (var k = 0; k < values.length; ++k) {
    var found = text.search(values[k]);
    for (var h = 0; h < found.length; ++h) {
      var annot = page.createAnnotation("Redact");
      annot.setQuadPoints(found[h]);
      marked = true;
      ++hits;
    }
  }
  if (marked) page.applyRedactions();
}
doc.save(args[2], "garbage=compact");
print("pages " + n + ", places " + hits);
