#include "desktop/tools/RedactedCopy.h"

#include "core/extract.h"

namespace quorvel::desktop {

RedactedCopy writeRedactedCopy(IDocument& doc, const std::vector<annot::Annotation>& annotations,
                               const std::string& path, const extract::RedactionHooks& hooks, bool evenWithoutFinds) {
  RedactedCopy copy;
  copy.redaction = extract::redact_personal_data(doc, hooks);
  const extract::RedactionOutcome& r = copy.redaction;
  if (r.unredacted >= 0 || r.stopped || (r.count <= 0 && !evenWithoutFinds)) return copy;
  // A note or a text box that repeats a value would carry it into the copy.
  std::vector<annot::Annotation> kept;
  for (const annot::Annotation& a : annotations) {
    bool holds = false;
    for (const std::string& v : r.found) holds = holds || extract::holds_token(a.text, v);
    if (!holds) kept.push_back(a);
  }
  copy.saved = doc.save_as(path, kept);
  return copy;
}

}  // namespace quorvel::desktop
