// Replacement of a word with MuPDF, the peer of bench_desktop_replace: every place where the
// word occurs is redacted (text only, no black box) and the new word is written over it as a
// free-text annotation; the file is saved. Usage: mutool run replace_mupdf.js in.pdf word new out.pdf
var args = scriptArgs;
var doc = new PDFDocument(args[0]);
var n = doc.countPages();
var hits = 0;
for (var i = 0; i < n; ++i) {
  var page = doc.loadPage(i);
  var found = page.search(args[1]);
  if (found.length == 0) continue;
  var places = [];
  for (var h = 0; h < found.length; ++h) {
    var annot = page.createAnnotation("Redact");
    annot.setQuadPoints(found[h]);
    var q = found[h][0];
    places.push([Math.min(q[0], q[4]), Math.min(q[1], q[3]), Math.max(q[2], q[6]), Math.max(q[5], q[7])]);
    ++hits;
  }
  page.applyRedactions(false);
  for (var k = 0; k < places.length; ++k) {
    var text = page.createAnnotation("FreeText");
    text.setRect(places[k]);
    text.setContents(args[2]);
    text.update();
  }
}
doc.save(args[3], "garbage=compact");
print("pages " + n + ", places " + hits);
