// Internals of the PDFium adapter, shared by its sources (one per area) and by nothing else.
// Every member function that touches PDFium expects the caller to hold pdfium::lock() unless
// its comment says it takes the lock itself; the lock is not recursive.
#pragma once

#ifndef QUORVEL_CORE_PRIVATE
#error "private header of the core's PDFium adapter: include core/engine.h instead"
#endif

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <future>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/pdfium/pdfium_api.h"

class QPDFPageObjectHelper;

namespace quorvel::content {
struct PageContent;
class SystemFonts;
}

namespace quorvel::pdfium {

std::mutex& lock();
void ensure_initialized();

// Page space has its origin at the lower-left corner of the page's crop box; PDFium speaks the
// file's user space. Everything handed out or taken in goes through these.
struct PageOrigin {
  double x = 0.0;
  double y = 0.0;
  double to_page_x(double ux) const { return ux - x; }
  double to_page_y(double uy) const { return uy - y; }
  double to_user_x(double px) const { return px + x; }
  double to_user_y(double py) const { return py + y; }
};
PageOrigin page_origin(FPDF_PAGE page);

// Owns a page loaded outside the cache; null when the index is out of range.
struct OwnPage {
  FPDF_PAGE page = nullptr;
  OwnPage(FPDF_DOCUMENT doc, int index) {
    if (index >= 0 && index < FPDF_GetPageCount(doc)) page = FPDF_LoadPage(doc, index);
  }
  ~OwnPage() {
    if (page) FPDF_ClosePage(page);
  }
  OwnPage(const OwnPage&) = delete;
  OwnPage& operator=(const OwnPage&) = delete;
};

// Starts finding out, beside the caller, whether `bytes` name no rotation at all (see
// qpdf_bridge::nothing_turned), so that a large manual's page shapes do not wait for it after
// PDFium's own parse. `bytes` must stay where they are until the result is taken or dropped.
std::future<bool> search_rotations(const std::vector<uint8_t>& bytes, const std::string& password);

// Pages whose dictionary PDFium cannot read (a broken cross-reference entry): what it would
// save of them is null. PDFium keeps what it parsed, so asking again is cheap. Looks at the
// pages from `first` to before `end`. With `sizes`, which it makes as long as that end, their
// sizes as FPDF_GetPageSizeByIndexF gives them (zero for the unreadable ones).
std::vector<int> pages_without_dictionary(FPDF_DOCUMENT doc, std::vector<FS_SIZEF>* sizes = nullptr,
                                          int first = 0, int end = INT_MAX);

// Full save of a document into memory; `flags` as FPDF_SaveAsCopy takes them, never incremental.
bool write_to_memory(FPDF_DOCUMENT doc, std::vector<uint8_t>& out, FPDF_DWORD flags = QV_FPDF_NO_INCREMENTAL);
// How many full saves into memory this process has made (for tests and benchmarks).
size_t whole_saves();

class PdfiumDocument;

struct FormHolder {
  FPDF_FORMFILLINFO info;
  PdfiumDocument* owner;
};

class PdfiumDocument final : public IDocument {
 public:
  // `unturned` is a search_rotations over `bytes`, when one was started; `sizes` the pages'
  // sizes read as the document was opened, when they were; `all_read` that they are every
  // page's, none of them unreadable.
  PdfiumDocument(std::vector<uint8_t> bytes, FPDF_DOCUMENT doc, std::string password,
                 std::future<bool> unturned = {}, std::vector<FS_SIZEF> sizes = {}, bool all_read = false);
  ~PdfiumDocument() override;
  PdfiumDocument(const PdfiumDocument&) = delete;
  PdfiumDocument& operator=(const PdfiumDocument&) = delete;

  // Open/cache/forms (pdfium_engine.cpp).
  Failure last_failure() const override;
  // Keeps the cause of an operation that failed (see FailureScope); any thread.
  void keep_failure(Failure failure) const;
  int page_count() const override;
  uint64_t revision() const override;
  bool has_form() const override;
  std::vector<int> unreadable_pages() const override;
  void form_click(int page, double x, double y, bool down) override;
  bool form_field_at(int page, double x, double y) override;
  void form_char(unsigned code_point) override;
  void form_key(int key, bool down) override;

  // Rendering and text (pdfium_render.cpp).
  PageInfo page_info(int page) const override;
  RenderedTile render_tile(int page, const RenderRequest& req) override;
  RenderedTile render_tile_soon(int page, const RenderRequest& req, int wait_ms, bool& busy) override;
  bool prepare_tile(int page, const RenderRequest& req, const std::function<bool()>& begin) override;
  // How many tiles prepare_tile keeps for the next paint; takes the lock (for tests).
  size_t kept_tiles() const;
  TextPage extract_text(int page) const override;
  TextPage extract_run_text(int page) const override;

  // Links, outline and metadata (pdfium_navigation.cpp).
  DocMetadata metadata() const override;
  std::vector<OutlineItem> outline() const override;
  bool has_outline() const override;
  std::optional<std::vector<OutlineItem>> outline_at(uint64_t since, const std::function<bool()>& stop) const override;
  std::vector<Link> links(int page) const override;

  // Saving with annotations (pdfium_save.cpp).
  bool save_as(const std::string& path, const std::vector<annot::Annotation>& annots) override;

  // Page structure (pdfium_pages.cpp).
  bool delete_page(int page) override;
  bool rotate_page(int page, int quarter_turns) override;
  bool move_page(int from, int to) override;
  bool merge(std::span<const std::byte> pdf, int index) override;
  bool merge_all(const std::vector<std::span<const std::byte>>& pdfs) override;
  bool save_range(const std::string& path, int first, int last) override;
  std::vector<bool> save_ranges(const std::vector<PageRangeFile>& parts) override;
  bool save_nup(const std::string& path, int cols, int rows) override;
  bool insert_blank_page(int index, double width, double height) override;
  bool crop_page(int page, double x0, double y0, double x1, double y1) override;
  annot::Point crop_origin(int page) const override;

  // Images, text layer, stamps (pdfium_images.cpp); removing images and redaction (redact.cpp).
  std::vector<ImageRef> list_images(int page) override;
  bool delete_image(int page, int index) override;
  int redact(int page, const std::vector<annot::Rect>& boxes) override;
  std::vector<int> redact_pages(const std::vector<std::pair<int, std::vector<annot::Rect>>>& pages) override;
  std::vector<std::optional<std::string>> shown_texts(const std::vector<int>& pages) override;
  void visit_shown_pages(const std::vector<int>& pages, const std::function<bool(size_t, ShownPage&&)>& visit) override;
  // pdfium_text_layer.cpp
  int add_text_layer(int page, const std::vector<TextSpan>& words) override;
  std::vector<int> add_text_layers(const std::vector<std::pair<int, std::vector<TextSpan>>>& pages,
                                   std::optional<uint64_t> since = std::nullopt) override;
  bool image_pixel_size(int page, int index, int& width, int& height) override;
  bool place_image(int page, const uint8_t* bgra, int width, int height, double x0, double y0,
                   double x1, double y1) override;
  bool stamp_text(int page, const std::string& text, double font_size, int r, int g, int b, int a,
                  double x, double y, double angle) override;

  // Pictures and texts shared by many pages, drawn through qpdf (pdfium_stamp.cpp).
  int stamp_texts(const std::vector<TextStamp>& stamps, const std::function<bool(int percent)>& progress) override;
  int place_shared_pictures(const std::vector<Picture>& pictures, const std::vector<PicturePlacement>& placements,
                            const std::function<bool(int percent)>& progress) override;

  // Text insertion and replacement (pdfium_text_edit.cpp).
  int replace_text(int page, const std::string& find, const std::string& replacement) override;
  std::vector<int> replace_text_pages(const std::vector<int>& pages, const std::string& find,
                                      const std::string& replacement) override;
  std::map<int, TextReplacement> replace_text_everywhere(const std::vector<int>& text_pages, const std::string& find,
                                                         const std::string& replacement,
                                                         const std::function<bool()>& stop = {}) override;
  bool insert_text(int page, const std::string& text, double x, double y, double font_size,
                   unsigned rgb) override;

  // Copies for another program (pdfium_copy.cpp).
  std::vector<std::byte> source_bytes() const override;
  bool decrypted_copy(std::span<const std::byte> pdf, std::vector<uint8_t>& out) const override;
  Protector protector() const override;
  // A document that lives on a copy qpdf decrypted (encryption PDFium refuses): saved copies
  // are encrypted again as `original` was, with `password`, never written unprotected.
  bool keep_protection(std::span<const std::byte> original, const std::string& password);

  // --- adapter internals, lock held ---
  // The page object that edits, form input and renders share. The cache keeps the form page
  // and the most recently used others; an edit must reach the file (FPDFPage_GenerateContent,
  // or a change of the page dictionary) before its call returns, because a later call may close
  // the page and load it again from the file. Taking a page this way counts as changing the
  // document (see file_bytes); calls that only look at the page take shown_page instead.
  FPDF_PAGE cached_page(int index);
  FPDF_PAGE shown_page(int index);
  // cached_page without closing others, for PDFium's own requests: the page being worked on
  // when PDFium asks is one of those others.
  FPDF_PAGE load_into_cache(int index);
  // Every page leaves the cache. Call it before changing the list of pages.
  void close_cache();
  // How many pages the cache holds open; takes the lock (for tests and benchmarks).
  size_t open_pages() const;
  FPDF_DOCUMENT handle() const { return doc_; }
  FPDF_FORMHANDLE form_handle() const { return form_; }
  const std::string& password() const { return password_; }
  // The document as a file: the bytes it was opened or last rebuilt from while nothing has
  // changed it since, else a full save into `scratch`; null when that save fails. Tools that
  // write pages out start here, so that an unchanged document costs only what qpdf reads of it.
  const std::vector<uint8_t>* file_bytes(std::vector<uint8_t>& scratch);
  // A change made without a cached page (a page added to the tree).
  void mark_changed() {
    changed_ = true;
    ++revision_;
  }
  uint64_t revision_locked() const { return revision_; }
  // The start of a rewrite done on a copy of the file outside the lock: commits input still
  // being typed into a field (it lives only in the form layer until focus leaves it), then
  // copies the file (see file_bytes) into `out`. False when there is no document or the save
  // fails.
  bool copy_file(std::vector<uint8_t>& out);
  // The end of such a rewrite: `bytes` replace the document when nothing changed it since
  // revision `since`, they load with the document's password and their page count is in
  // [min_pages, max_pages]; otherwise the document stays as it is and this gives false. The
  // pages' turns are read from `bytes` first, outside the lock (the caller must not hold it):
  // the first page shape asked for afterwards would otherwise read them under it.
  // `removes_content` marks the swapped-in document as having had content taken out.
  // `turns`, when it holds one entry a page, are the pages' turns already known (an edit that
  // adds to pages and leaves their turns as they were), so the new file's tree is not walked.
  bool swap_in_unchanged(uint64_t since, std::vector<uint8_t>& bytes, int min_pages, int max_pages,
                         bool removes_content = false, std::vector<int> turns = {});
  // The turn of every page as the document has it now, or empty where that is not known without
  // reading the file (lock held).
  std::vector<int> known_turns_locked() const;
  // Whether the file stored its objects in object streams; its copies do the same.
  bool uses_object_streams() const;
  int current_form_page() const { return form_page_ < 0 ? 0 : form_page_; }
  // Rewrites the content of page `index` with qpdf (content_edit.cpp): `edit` changes the page
  // and says whether it changed anything; the result replaces the document only when `accept`,
  // given the page as it was and as written, passes it. False when nothing was changed.
  // These and the session functions below are called without the lock: the qpdf work runs
  // outside it, which is taken for each of PDFium's calls (`edit` runs without it, `accept`
  // with it).
  using ContentEdit = std::function<bool(QPDFPageObjectHelper& page, content::PageContent& content)>;
  using PageCheck = std::function<bool(FPDF_PAGE before, FPDF_PAGE after)>;
  bool edit_content(int index, const ContentEdit& edit, const PageCheck& accept);
  // The same for several pages in one rewrite of the document: `work` calls edit_page for each,
  // which gives whether that page's edit was kept (a refused one leaves its page as it was).
  // False when no page changed.
  struct ContentSession;
  // `stop`, when set and true, ends the session with nothing written: it is asked before each
  // font a page reads and before the result replaces the document.
  bool edit_pages(const std::function<void(ContentSession&)>& work, const std::function<bool()>& stop = {});
  bool edit_page(ContentSession& session, int index, const ContentEdit& edit, const PageCheck& accept);
  static std::vector<QPDFPageObjectHelper>& pages_of(ContentSession& session);
  static bool stopped(const ContentSession& session);
  // The faces of the system that the session's edits draw in where a document's fonts lack glyphs.
  static content::SystemFonts& system_fonts(ContentSession& session);
  // One page's redaction inside a session (redact.cpp): boxes painted, 0 or -1 as redact() gives.
  int redact_in(ContentSession& session, int page, const std::vector<annot::Rect>& boxes);
  // One page's replacement inside a session (pdfium_text_edit.cpp), given the page's runs.
  TextReplacement replace_in(ContentSession& session, int page, const TextPage& text, const std::string& find,
                             const std::string& replacement);
  // Lets `edit` change the annotations of page `index` (their appearances) inside a session;
  // `edit` says whether it changed anything.
  using AppearanceEdit = std::function<bool(
      QPDFPageObjectHelper& page, const std::function<std::optional<double>(const std::string&, char32_t)>& widths)>;
  void edit_appearances(ContentSession& session, int index, const AppearanceEdit& edit);
  std::map<int, TextReplacement> replace_counted(const std::vector<int>& text_pages, bool every_page_annotations,
                                                 const std::string& find, const std::string& replacement,
                                                 const std::function<bool()>& stop = {});
  // Runs `edit` on the document's file (see file_bytes) and swaps the result in when it loads
  // with the document's password, has a page count in [min_pages, max_pages] and nothing changed
  // the document meanwhile (pdfium_pages.cpp). Called without the lock: `edit` runs outside it.
  bool swap_in(int min_pages, int max_pages,
               const std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)>& edit);
  // Replaces the document by another one made from `bytes` (a page edit done outside PDFium).
  // The form environment is rebuilt without running the document's open actions again.
  void adopt(std::vector<uint8_t> bytes, FPDF_DOCUMENT doc);

  FPDF_FONT font_ = nullptr;
  std::string font_bytes_;
  // Set by edits that take content out of the document (redaction, replaced text, deleted
  // images or pages). PDFium's full save still writes the orphaned objects, so save_as then
  // rewrites the copy through qpdf.
  bool content_removed_ = false;

 private:
  // The file copied, drawn on by `draw` outside the lock, and swapped in when nothing changed
  // it meanwhile (pdfium_stamp.cpp); gives what `draw` drew, 0 when nothing was applied.
  int stamp_copy(const std::function<int(const std::vector<uint8_t>& current, std::vector<uint8_t>& stamped)>& draw);
  void setup_form(bool run_open_actions);
  RenderedTile render_locked(int page, const RenderRequest& req);
  // Under the lock: the kept tile of exactly this request, else an empty one (prepare_tile).
  RenderedTile take_prepared(int page, const RenderRequest& req);
  // Whether prepare_tile is drawing exactly this tile now; taken without PDFium's lock.
  bool drawing_ahead(int page, const RenderRequest& req) const;
  void release_handles();
  void close_cached(int index);
  // Quarter turns of an uncached page from the page tree, -1 when only loading it tells.
  int tree_rotation(int index) const;

  std::vector<uint8_t> bytes_;
  FPDF_DOCUMENT doc_ = nullptr;
  FPDF_FORMHANDLE form_ = nullptr;
  FormHolder holder_{};
  struct CachedPage {
    FPDF_PAGE page;
    uint64_t used;
  };
  std::map<int, CachedPage> cache_;
  uint64_t uses_ = 0;
  int form_page_ = -1;
  // The pages that extract_text read last, oldest first, kept open after the next ones are
  // loaded: PDFium drops a font with the last page that uses it, and a manual's next pages
  // would parse the same embedded fonts again (its italic or bold faces skip a page or two).
  // Closed with the cache.
  static constexpr size_t kKeptTextPages = 8;
  mutable std::deque<FPDF_PAGE> text_kept_;
  // PDFium's text of the last of them, while the document stays at `revision`: a page read
  // for its text and then for its boxes (a page where search found something) is read once.
  struct TextRead {
    int index = -1;
    uint64_t revision = 0;
    FPDF_PAGE page = nullptr;
    FPDF_TEXTPAGE text = nullptr;
  };
  mutable TextRead text_read_;
  // Under the lock: PDFium's text of the page, from text_read_ or loaded into it; null when
  // the page cannot be read.
  FPDF_TEXTPAGE text_page(int index) const;
  void close_text_page() const;
  TextPage read_text(int page, bool boxes) const;
  // Read from the page tree on first use. /Rotate changes only through a cached page, whose
  // turn is written back here when it leaves the cache; the list of pages changes only after
  // close_cache() or adopt(), which drop the table.
  mutable std::vector<int> rotations_;
  mutable bool rotations_read_ = false;
  bool rotations_from_bytes_ = true;  // bytes_ still hold the document's page tree
  mutable std::future<bool> unturned_;  // search_rotations over bytes_, until taken
  // Waits for a search still reading bytes_ and drops its answer.
  void drop_rotation_search();
  std::string password_;  // needed to reload the document after a page edit through qpdf
  // The encryption of the file a decrypted document came from (keep_protection); empty for all
  // others.
  std::vector<uint8_t> protection_model_;
  std::string protection_password_;
  // Set by every edit and form input, cleared when bytes_ are replaced: while false, bytes_
  // are exactly the document.
  bool changed_ = false;
  // Raised by every edit, form input and swap of bytes_ (revision()).
  uint64_t revision_ = 1;
  // The open's own walk of the pages, good until the first change: a large manual's layout
  // then asks PDFium for no page twice.
  mutable std::vector<FS_SIZEF> open_sizes_;
  uint64_t open_sizes_revision_ = 0;
  // Every page's dictionary was read, at the open or since, and none is missing.
  mutable bool all_pages_read_ = false;
  // Tiles that prepare_tile drew for the next paint, with the revision they show (lock held).
  struct PreparedTile {
    int page = 0;
    RenderRequest req;
    uint64_t revision = 0;
    RenderedTile tile;
  };
  std::vector<PreparedTile> prepared_;
  // The tile prepare_tile is drawing, which a paint that asks for it waits for however long it
  // takes; guarded apart from PDFium's lock, since the paint reads it while another holds that.
  mutable std::mutex ahead_lock_;
  int drawing_page_ = -1;
  RenderRequest drawing_req_;
  // The last failure's cause, guarded apart from PDFium's lock: it is asked for from any thread.
  mutable std::mutex failure_lock_;
  mutable Failure failure_;
};

}  // namespace quorvel::pdfium
