// Font subsetting is only needed when an edit embeds a font, so the HarfBuzz subsetter is opened
// on the first subset instead of at every start. These are the six functions of it the core
// calls (font_subset.cpp); without the library a subset fails as the subsetter's own failures do.
#include <hb-subset.h>

#include <dlfcn.h>

#include "core/pdfium/on_demand.h"

namespace {

struct SubsetTable {
  decltype(&::hb_subset_input_create_or_fail) input_create_or_fail = nullptr;
  decltype(&::hb_subset_input_destroy) input_destroy = nullptr;
  decltype(&::hb_subset_input_unicode_set) input_unicode_set = nullptr;
  decltype(&::hb_subset_input_glyph_set) input_glyph_set = nullptr;
  decltype(&::hb_subset_input_set_flags) input_set_flags = nullptr;
  decltype(&::hb_subset_or_fail) subset_or_fail = nullptr;
  bool complete = false;
};

using quorvel::on_demand::bind;

SubsetTable loadSubset() {
  SubsetTable t;
  void* lib = dlopen("libharfbuzz-subset.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return t;
  bool ok = bind(lib, "hb_subset_input_create_or_fail", t.input_create_or_fail);
  ok = bind(lib, "hb_subset_input_destroy", t.input_destroy) && ok;
  ok = bind(lib, "hb_subset_input_unicode_set", t.input_unicode_set) && ok;
  ok = bind(lib, "hb_subset_input_glyph_set", t.input_glyph_set) && ok;
  ok = bind(lib, "hb_subset_input_set_flags", t.input_set_flags) && ok;
  ok = bind(lib, "hb_subset_or_fail", t.subset_or_fail) && ok;
  t.complete = ok;
  return t;
}

const SubsetTable& subsetter() {
  static const SubsetTable table = loadSubset();
  return table;
}

}  // namespace

extern "C" {

// No input without the library, so the calls below only ever see one it made.
hb_subset_input_t* hb_subset_input_create_or_fail(void) {
  const SubsetTable& s = subsetter();
  return s.complete ? s.input_create_or_fail() : nullptr;
}

void hb_subset_input_destroy(hb_subset_input_t* input) {
  const SubsetTable& s = subsetter();
  if (s.complete && input) s.input_destroy(input);
}

// HarfBuzz's inert empty set ignores additions, as its own getters do for an inert input.
hb_set_t* hb_subset_input_unicode_set(hb_subset_input_t* input) {
  const SubsetTable& s = subsetter();
  return s.complete && input ? s.input_unicode_set(input) : hb_set_get_empty();
}

hb_set_t* hb_subset_input_glyph_set(hb_subset_input_t* input) {
  const SubsetTable& s = subsetter();
  return s.complete && input ? s.input_glyph_set(input) : hb_set_get_empty();
}

void hb_subset_input_set_flags(hb_subset_input_t* input, unsigned value) {
  const SubsetTable& s = subsetter();
  if (s.complete && input) s.input_set_flags(input, value);
}

hb_face_t* hb_subset_or_fail(hb_face_t* source, const hb_subset_input_t* input) {
  const SubsetTable& s = subsetter();
  return s.complete && input ? s.subset_or_fail(source, input) : nullptr;
}

}  // extern "C"
