// Personal data blacked out and the document written as a copy: the work of the redaction tool,
// which the batch does too for each file of a folder. Needs no host and no Qt.
#pragma once

#include <string>
#include <vector>

#include "core/engine.h"
#include "core/pii_redaction.h"

namespace quorvel::desktop {

struct RedactedCopy {
  extract::RedactionOutcome redaction;
  bool saved = false;
};

// Blacks out the personal data of `doc` and writes it to `path` with those of `annotations`
// that repeat none of the values found. Nothing is written unless every value found was taken
// out and the work was not stopped; a document without any is written only when
// `evenWithoutFinds`.
RedactedCopy writeRedactedCopy(IDocument& doc, const std::vector<annot::Annotation>& annotations,
                               const std::string& path, const extract::RedactionHooks& hooks = {},
                               bool evenWithoutFinds = false);

}  // namespace quorvel::desktop
