// Faces of the system's own that can draw what a document's subset fonts lack: the same family
// where it is installed, else one made to the same metrics, else one of the same kind.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <optional>
#include <string>

namespace quorvel::fonts {

// A document's font as its name and descriptor describe it.
struct Wanted {
  std::string name;  // base font name without a subset tag: "LiberationSerif-Bold", "Arial,Bold"
  bool bold = false, italic = false, serif = false, fixed = false;
};

struct Face {
  std::string path;
  int index = 0;
  std::string family;           // as the system names it: "Liberation Serif"
  std::string postscript_name;  // "LiberationSerif-Bold"
  bool same_family = false;     // the document's own family, not a substitute
};

// The first TrueType face, in that order, that holds a glyph for every character of `chars`;
// nothing when no installed face does.
std::optional<Face> system_face(const Wanted& wanted, const std::u32string& chars);

// The family part of a base font name: "TimesNewRomanPS-BoldMT" gives "TimesNewRomanPS".
std::string family_of(const std::string& base_name);

}  // namespace quorvel::fonts
