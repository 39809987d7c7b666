// A page's content read as PDF operators, with the graphics and text state that places every
// glyph and image, and the rewriting of single operators so that every byte not edited stays
// exactly as it was. Works on qpdf objects; knows nothing of PDFium.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::content {

// PDF's row-vector convention: a point p goes to p x M.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // This transform first, then `m`.
  Matrix then(const Matrix& m) const;
  void apply(double x, double y, double& ox, double& oy) const;
  bool inverse(Matrix& out) const;
};

struct Token {
  enum Kind { Number, Name, String, ArrayOpen, ArrayClose, DictOpen, DictClose, Other };
  Kind kind = Other;
  std::string value;  // a string's bytes, a name without its slash, a number as written
  size_t begin = 0;   // the token's bytes in its stream
  size_t end = 0;
  double number() const;
};

struct Op {
  std::string name;             // the operator; "BI" stands for a whole inline image
  std::vector<Token> operands;  // without white space and comments
  size_t begin = 0;             // from the first operand to the end of the operator ("EI")
  size_t end = 0;
};

// The operators of one stream; false when it does not read as content (a bad token, an inline
// image without its end) or holds more operators and operands than `items` allows, which is
// lowered by what it does hold.
bool parse_ops(std::string_view data, std::vector<Op>& out, size_t* items = nullptr);

// The top-level items of a TJ operator's array (operand indices), and whether any of them is
// neither a string nor a number: readers differ on such an array, one skips the operator, another
// draws its strings.
std::vector<size_t> array_items(const std::vector<Token>& operands, bool* foreign = nullptr);

class Font;
// Fonts by object, read once for all the pages of one run. Only for runs that read: a font that
// learns from one page what its codes stand for must not carry that to another.
using FontCache = std::map<QPDFObjGen, std::shared_ptr<Font>>;

// What reading one page may cost; a page past it is refused rather than read in part.
struct Budget {
  size_t items = 1'000'000;              // operators, operands and glyphs
  size_t bytes = size_t{64} << 20;       // decoded content, each form counted once
  size_t form_draws = 10'000;            // drawings of forms, nested ones included
  size_t font_work = size_t{1} << 21;    // codes mapped by all the fonts the page reads
  // Asked before each font is read: true ends the reading (a job the user cancelled).
  std::function<bool()> stop;
  // Fonts read by earlier pages of the run, and where this page's go; none: each page reads its own.
  FontCache* fonts = nullptr;
};

// What placing and re-encoding text needs of a font.
class Font {
 public:
  enum class Kind { Simple, Composite, Type3, Unknown };
  Kind kind = Kind::Unknown;
  bool vertical = false;
  bool monospaced = false;  // every glyph as wide as the next (program text, tables)
  // What the file says of the face, for finding it, or one like it, on the system.
  struct Style {
    std::string name;  // the base font without a subset tag ("LiberationSerif-Bold")
    bool bold = false, italic = false, serif = false, fixed = false;
  } style;

  struct Code {
    uint32_t value = 0;
    size_t length = 1;  // bytes
  };
  // The codes of a shown string, by the font's code space.
  std::vector<Code> split(std::string_view bytes) const;
  // Horizontal displacement of a code for a font size of 1 (text space); empty when unknown.
  std::optional<double> width(uint32_t code) const;
  // The width PDFium uses: it keeps the widths of simple and CID fonts as whole thousandths,
  // cut towards zero, so its characters stand slightly off where other readers draw them.
  std::optional<double> reader_width(uint32_t code) const;
  // The bytes that show `code`.
  std::string bytes(uint32_t code, size_t length) const;
  // A code that shows `c` and that the font is known to hold a glyph for; empty when none.
  std::optional<Code> encode(char32_t c) const;
  // Codes that show `text`, by the font's ligatures where it has them (read back as their
  // letters) and single letters otherwise; a space the font lacks becomes a word gap (a code of
  // length 0). False with `missing` holding the characters no glyph of the font shows.
  bool encode_text(std::u32string_view text, std::vector<Code>& out, std::u32string& missing) const;
  // What a reader reads for a code (a ligature gives its letters); empty when unknown.
  std::u32string text(uint32_t code) const;
  // Adds what a reader of the page saw a code stand for, so that encode() can use it.
  void learn(uint32_t code, size_t length, const std::u32string& text);

  // Widths of the standard fonts that files may use without /Widths: the width of `unicode` in
  // `base_font` for a size of 1, or empty.
  using StandardWidth = std::function<std::optional<double>(const std::string& base_font, char32_t unicode)>;
  // A font whose maps would take more than `work` (or than any real font's) is read as Unknown;
  // `work`, when given, is lowered by what it took.
  static std::shared_ptr<Font> load(QPDFObjectHandle dict, const StandardWidth& standard, size_t* work = nullptr);
  // An Identity-H font that starts empty and gains glyphs with add(): a face of the system's
  // drawn by glyph id.
  static std::shared_ptr<Font> identity();
  void add(char32_t c, uint32_t code, double width);

 private:
  struct Range {
    size_t length;
    uint32_t low, high;
  };
  std::vector<Range> codespace_;       // composite fonts; simple fonts read one byte a code
  bool identity_cids_ = true;          // composite: CID = code unless cids_ says otherwise
  std::map<uint32_t, uint32_t> cids_;  // composite: code to CID from an embedded CMap
  std::map<uint32_t, double> widths_;  // by code (simple) or CID (composite), text space
  std::optional<double> default_width_;
  std::map<uint32_t, std::u32string> unicode_;  // code to the characters it stands for
  std::map<char32_t, Code> encoding_;           // character to the code that shows it
  std::map<std::u32string, Code> ligatures_;    // letters to the ligature that shows them
  std::set<uint32_t> not_held_;                 // codes whose glyph the embedded program lacks
  std::function<std::optional<double>(uint32_t)> fallback_;  // simple standard fonts
  friend struct FontLoader;
};

// One glyph of a text-showing operator.
struct Glyph {
  size_t element = 0;  // the operand (string token) it comes from
  Font::Code code;
  double advance = 0;  // pen move after it, text space before horizontal scaling
  Matrix place;        // glyph space of size 1 to user space, at its origin
  double reader_x = 0, reader_y = 0;  // the origin PDFium reports for the glyph's character
  bool known = false;  // width and position known
  // The point that decides whether the glyph lies in a box: half its width, a third of the
  // font size above the baseline.
  void centre(double& x, double& y) const;
  double width = 0;    // the glyph's own width, size 1
};

// A text-showing operator (Tj, TJ, ', ").
struct Show {
  size_t stream = 0;
  size_t op = 0;
  std::shared_ptr<Font> font;
  double size = 0, hscale = 1, char_spacing = 0, word_spacing = 0, rise = 0;
  bool editable = false;  // horizontal, sized, of a known font with known widths and position
  bool movable = false;   // its glyphs can be drawn further along: editable, or of a Type 3 font
  bool foreign = false;   // a TJ array holding items other than strings and numbers
  size_t first = 0;       // its glyphs in PageContent::glyphs
  size_t count = 0;
  std::string font_name;  // the font resource Tf chose it by; empty when a graphics state did
};

// An image drawn by the page itself: an image XObject's Do or an inline image.
struct ImageUse {
  size_t stream = 0;
  size_t op = 0;
  Matrix ctm;
};

// One Do of a form XObject in the page (or in a form it draws): its content is read like the
// page's, as a stream of its own after the page's streams, parsed once however often it is drawn.
struct FormUse {
  QPDFObjectHandle xobject;
  size_t stream = 0;         // its content in PageContent::data and ops, shared by its drawings
  size_t parent_stream = 0;  // the stream and operator of the Do that draws it
  size_t parent_op = 0;
};

// Text that the page's text passes over but other readers extract: in the cell of a tiling
// pattern the content paints with (wherever a cell is drawn), or in the group of a soft mask a
// graphics state sets (where the mask is set). Forms within them are included; nothing here
// rewrites it. One per showing operator, read once for each pattern or mask and the space it is
// set in.
struct HiddenText {
  std::u32string text;
  // Where each glyph's middle lies in the first cell, user space (x0, y0, x1, y1): a point where
  // its width is known, else the stretch of the line that the unknown widths before it allow.
  std::vector<std::array<double, 4>> spots;
  std::array<double, 4> cell{};                // the first cell's box, user space
  double ux = 0, uy = 0, vx = 0, vy = 0;       // from a cell to the next along each of its axes
  size_t area = 0;                             // in PageContent::pattern_areas
  bool tiled = true;      // a pattern's; a mask's stands once, where it is set
  bool anywhere = false;  // placed where this cannot tell: a pattern's pattern, an unknown start
};

// Whether a glyph of `text` stands in the box (x0, y0, x1, y1 in user space): a mask's where it
// is, a pattern's in a cell that the painting with it reaches (`area`); true where that cannot
// be told.
bool hidden_glyph_in(const HiddenText& text, size_t glyph, const std::array<double, 4>& area,
                      const std::array<double, 4>& box);

struct PageContent {
  std::vector<QPDFObjectHandle> streams;  // the page's own; data and ops go on with the forms'
  std::vector<std::string> data;
  std::vector<std::vector<Op>> ops;
  std::vector<FormUse> forms;
  std::vector<Show> shows;
  std::vector<Glyph> glyphs;
  std::vector<ImageUse> images;  // the page's own, not those of its forms
  // The boxes of painted paths (rules, underlines, borders), the forms' too: x0, y0, x1, y1 in
  // user space. Text moved away from them would leave them behind.
  std::vector<std::array<double, 4>> paths;
  std::vector<HiddenText> hidden_texts;
  // What the content paints with each pattern in user space: x0, y0, x1, y1, or x0 > x1 when
  // nothing is painted with it.
  std::vector<std::array<double, 4>> pattern_areas;
  int final_depth = 0;  // q levels left open at the end
  bool underflow = false;  // a Q had nothing to restore
  bool open_text = false;  // the content ends inside BT ... ET
  Matrix final_ctm;
};

// Reads the page's content and that of the forms it draws. False when a stream of the page or of
// a form cannot be decoded or does not read as content, or when the page is past `budget`.
bool read_page(QPDFPageObjectHelper& page, const Font::StandardWidth& standard, PageContent& out,
               const Budget& budget = {});

// The characters each glyph of a show draws, as its font maps them (a ligature gives its
// letters; printable ASCII for a simple font that maps nothing); a code without a known
// character is U+FFFD.
std::vector<std::u32string> shown_characters(const PageContent& page, const Show& show);

// Reads a form XObject (an annotation's appearance) on its own, as stream 0 with its own
// resources, like a page. False when it does not read as content.
bool read_form(QPDFObjectHandle xobject, const Font::StandardWidth& standard, PageContent& out,
               const Budget& budget = {});

// What happens to one glyph of a rewritten operator.
struct GlyphEdit {
  bool drop = false;
  // Shown at the glyph's place instead of it (implies drop); a code of length 0 is a word gap.
  std::vector<Font::Code> insert;
  // Room the inserted glyphs may take, text space before horizontal scaling; wider text is
  // narrowed to fit rather than drawn over what follows. Negative: no limit.
  double room = -1;
  // A kept glyph, or the inserted ones, drawn this much further along (text space; negative is
  // back), making room for a wider word on the line.
  double shift = 0;
  // And this much higher (text space; negative is lower): a word moved to another line of its
  // paragraph.
  double rise = 0;
  // The inserted glyphs are of this font (the show's when null), shown by the font resource
  // `font_name` of the content's resources at the show's size.
  std::shared_ptr<const Font> font;
  std::string font_name;
};

// The width `codes` take when shown by `show`, in text space before horizontal scaling (a code
// of length 0 is a word gap of a third of the size); negative when a width is unknown.
double inserted_width(const Show& show, const std::vector<Font::Code>& codes, const Font* font = nullptr);

// The operator rewritten with `edits` (one per glyph): kept glyphs stay where they were, and so
// does the pen after the operator. Empty when the show is not movable, when glyphs are inserted
// into one that is only movable (it may shift and drop its glyphs), or when an inserted code has
// no known width.
std::string rewrite_show(const PageContent& page, const Show& show, const std::vector<GlyphEdit>& edits);

// Puts the page's content back with the given operators replaced (by stream and op index; an
// empty text deletes the operator) and `append` drawn last in the page's initial state. Streams
// without a change keep their objects; changed ones become new streams of this page only, and a
// changed form becomes a copy that only this drawing of it uses. `fonts` (by resource name) join
// the resources of every changed form, whose operators may now draw in them.
void write_page(QPDFPageObjectHelper& page, const PageContent& content,
                const std::map<std::pair<size_t, size_t>, std::string>& replaced, const std::string& append,
                const std::map<std::string, QPDFObjectHandle>& fonts = {});

// Copies of the forms whose content `replaced` changes, each drawn under a new name by the Do
// that drew the original (that Do joins `replaced`), with `fonts` in its resources. Gives the
// copies the root content draws, by name, for its own XObject resources.
std::vector<std::pair<std::string, QPDFObjectHandle>> copy_changed_forms(
    QPDF& q, const PageContent& content, std::map<std::pair<size_t, size_t>, std::string>& replaced,
    QPDFObjectHandle root_resources, const std::map<std::string, QPDFObjectHandle>& fonts = {});

// The text of stream `stream` with the given operators replaced and every other byte as it was.
std::string spliced_stream(const PageContent& content, size_t stream,
                           const std::map<std::pair<size_t, size_t>, std::string>& replaced);

// Numbers as content streams write them: "C" locale, at most `decimals` places, no trailing zeros.
std::string number_text(double v, int decimals = 4);

}  // namespace quorvel::content
