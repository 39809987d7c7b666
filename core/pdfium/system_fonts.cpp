// Matching with fontconfig: a family is asked for by name, weight and slant, and taken only when
// the face fontconfig offers is that family and covers the characters (fontconfig always offers
// something).
#include "core/pdfium/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its configuration and what it has matched for the life of the process; the
// leak check at a sanitizer build's exit is told so, in every program that looks faces up.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace quorvel::fonts {

namespace {

std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

bool starts(const std::string& s, const char* prefix) { return squeezed(s).rfind(prefix, 0) == 0; }

// Families made to the metrics of common office families, which are seldom installed here.
const char* metric_twin(const std::string& family) {
  struct Twin {
    const char* prefix;
    const char* twin;
  };
  static const Twin kTwins[] = {
      {"timesnewroman", "Liberation Serif"}, {"times", "Liberation Serif"},   {"arial", "Liberation Sans"},
      {"helvetica", "Liberation Sans"},      {"couriernew", "Liberation Mono"}, {"courier", "Liberation Mono"},
      {"calibri", "Carlito"},                {"cambria", "Caladea"},          {"liberation", nullptr},
      {"dejavu", nullptr},
  };
  for (const Twin& t : kTwins)
    if (starts(family, t.prefix)) return t.twin;
  return nullptr;
}

struct Fc {
  std::mutex lock;  // fontconfig's configuration is shared; its queries are kept one at a time
  FcConfig* config = nullptr;
  std::map<std::tuple<std::string, bool, bool, std::u32string>, std::optional<Face>> known;
};

Fc& fc() {
  static Fc* instance = [] {
    auto* f = new Fc;
    f->config = FcInitLoadConfigAndFonts();
    return f;
  }();
  return *instance;
}

std::string string_of(FcPattern* p, const char* what) {
  FcChar8* v = nullptr;
  return FcPatternGetString(p, what, 0, &v) == FcResultMatch && v ? reinterpret_cast<const char*>(v) : "";
}

// The face fontconfig gives for `family` in the wanted weight and slant, when it is that family,
// a TrueType file, and covers `chars`.
std::optional<Face> match(FcConfig* config, const std::string& family, bool bold, bool italic,
                          const std::u32string& chars) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(config, p, &result);
  FcPatternDestroy(p);
  if (!m) return std::nullopt;
  std::optional<Face> out;
  const std::string got = string_of(m, FC_FAMILY), file = string_of(m, FC_FILE), format = string_of(m, FC_FONTFORMAT);
  FcCharSet* set = nullptr;
  int index = 0, weight = 0, slant = 0;
  FcPatternGetInteger(m, FC_INDEX, 0, &index);
  FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(m, FC_SLANT, 0, &slant);
  bool covers = FcPatternGetCharSet(m, FC_CHARSET, 0, &set) == FcResultMatch && set;
  for (char32_t c : chars)
    if (covers && !FcCharSetHasChar(set, c)) covers = false;
  // A face of another weight or slant than asked would look wrong beside its neighbours.
  const bool styled = (weight >= FC_WEIGHT_DEMIBOLD) == bold && (slant != FC_SLANT_ROMAN) == italic;
  // The files whose outlines a TrueType font program can carry.
  const bool truetype = format == "TrueType" && file.size() > 4 &&
                        (squeezed(file.substr(file.size() - 4)) == ".ttf" || squeezed(file.substr(file.size() - 4)) == ".ttc");
  if (squeezed(got) == squeezed(family) && covers && styled && truetype)
    out = Face{file, index, got, string_of(m, FC_POSTSCRIPT_NAME), false};
  FcPatternDestroy(m);
  return out;
}

}  // namespace

std::string family_of(const std::string& base_name) {
  std::string name = base_name;
  if (name.size() > 7 && name[6] == '+') name = name.substr(7);
  const size_t cut = name.find_first_of("-,");
  if (cut != std::string::npos) name = name.substr(0, cut);
  // "ArialMT", "TimesNewRomanPSMT": the maker's marks are not part of the family.
  for (const char* tail : {"PSMT", "MT", "PS"})
    if (name.size() > std::string(tail).size() + 2 && name.compare(name.size() - std::string(tail).size(), std::string::npos, tail) == 0) {
      name.resize(name.size() - std::string(tail).size());
      break;
    }
  return name;
}

std::optional<Face> system_face(const Wanted& wanted, const std::u32string& chars) {
  Fc& f = fc();
  std::lock_guard<std::mutex> g(f.lock);
  if (!f.config) return std::nullopt;
  std::u32string sorted = chars;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const auto key = std::make_tuple(wanted.name + (wanted.serif ? "|s" : "") + (wanted.fixed ? "|m" : ""), wanted.bold,
                                   wanted.italic, sorted);
  if (auto it = f.known.find(key); it != f.known.end()) return it->second;

  const std::string family = family_of(wanted.name);
  std::optional<Face> out;
  // The same family: fontconfig compares family names without their blanks.
  if (!family.empty()) {
    out = match(f.config, family, wanted.bold, wanted.italic, sorted);
    if (out) out->same_family = true;
  }
  if (!out) {
    if (const char* twin = metric_twin(family)) out = match(f.config, twin, wanted.bold, wanted.italic, sorted);
  }
  if (!out) {
    const std::string lower = squeezed(wanted.name);
    const bool serif = wanted.serif || (lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos) ||
                       lower.find("times") != std::string::npos || lower.find("roman") != std::string::npos ||
                       lower.find("cambria") != std::string::npos || lower.find("georgia") != std::string::npos;
    std::vector<const char*> kind;
    if (wanted.fixed) kind = {"Liberation Mono", "DejaVu Sans Mono"};
    else if (serif) kind = {"Liberation Serif", "DejaVu Serif", "Caladea"};
    else kind = {"Liberation Sans", "DejaVu Sans", "Carlito"};
    for (const char* k : kind) {
      if ((out = match(f.config, k, wanted.bold, wanted.italic, sorted))) break;
    }
  }
  f.known.emplace(key, out);
  return out;
}

}  // namespace quorvel::fonts
