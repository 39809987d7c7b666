/*
 * Cuts a font file down to the given code points and glyph ids with HarfBuzz's subsetter, and
 * derives a six-letter tag from a set of code points. HbDeleter lets a unique_ptr own each
 * HarfBuzz object, so every early return releases the blob, face and input.
 */
#include "core/pdfium/font_subset.h"

#include <hb-subset.h>

#include <memory>

namespace quorvel::fonts {

namespace {

struct HbDeleter {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
template <typename T>
using Hb = std::unique_ptr<T, HbDeleter>;

}  // namespace

std::string subset_font(const std::string& file, unsigned index, const std::set<uint32_t>& chars,
                        const std::set<uint32_t>& gids, bool keep_gids) {
  // The read-only blob has no destroy callback and reads file's buffer directly, so file must
  // outlive it.
  Hb<hb_blob_t> blob(hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY,
                                    nullptr, nullptr));
  Hb<hb_face_t> face(hb_face_create(blob.get(), index));
  Hb<hb_subset_input_t> input(hb_subset_input_create_or_fail());
  // An empty string stands for every failure: no input, a failed subset, or no data.
  if (!input) return {};
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  for (uint32_t cp : chars) hb_set_add(unicodes, cp);
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
  for (uint32_t g : gids) hb_set_add(glyphs, g);
  // With this flag, glyph ids keep their numbers in the subset, so ids already in use still point
  // at the same glyphs.
  if (keep_gids) hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
  Hb<hb_face_t> cut(hb_subset_or_fail(face.get(), input.get()));
  if (!cut) return {};
  Hb<hb_blob_t> data(hb_face_reference_blob(cut.get()));
  unsigned size = 0;
  const char* bytes = hb_blob_get_data(data.get(), &size);
  return bytes ? std::string(bytes, size) : std::string();
}

std::string subset_tag(const std::set<uint32_t>& held) {
  uint32_t h = 2166136261u;
  // Each code point is mixed in by xor and multiply in set order, so the same set always gives the
  // same tag.
  for (uint32_t cp : held) h = (h ^ cp) * 16777619u;
  std::string tag;
  // Takes six base-26 digits of the hash, lowest first, as the letters A to Z.
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag;
}

}  // namespace quorvel::fonts
