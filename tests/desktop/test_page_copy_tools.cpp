// The page and copy tools on a host of the test's own, without a window: what a failed document
// operation tells the user, and that a tool's content edits reach the view through the host.
#include <QImage>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ForwardingDocument.h"
#include "common/fixtures.h"
#include "core/engine.h"
#include "desktop/common/JobRunner.h"
#include "desktop/tools/PageEditTool.h"
#include "desktop/tools/PageTools.h"
#include "desktop/tools/SplitTool.h"
#include "desktop/tools/ToolHost.h"
#include "desktop/viewer/PdfView.h"
#include "lang_guard.h"

using namespace quorvel;
using namespace quorvel::desktop;
using quorvel::test::ForwardingDocument;
using quorvel::test::LangGuard;

namespace {

// A real document whose writes and page edits can be made to fail with a cause.
class FailingDocument : public ForwardingDocument {
 public:
  using ForwardingDocument::ForwardingDocument;
  // When set, each overridden write and page edit reports failure without reaching the wrapped
  // document, and last_failure hands back `failure` as the cause.
  bool refuse = false;
  Failure failure;

  // While not refusing, an empty Failure is reported, so a cause is only ever seen for a refused
  // operation.
  Failure last_failure() const override { return refuse ? failure : Failure{}; }
  bool save_range(const std::string& path, int first, int last) override {
    return !refuse && ForwardingDocument::save_range(path, first, last);
  }
  std::vector<bool> save_ranges(const std::vector<PageRangeFile>& parts) override {
    // One false per requested part, so the caller sees no part written; the split row of the test
    // data expects exactly that wording.
    if (refuse) return std::vector<bool>(parts.size(), false);
    return ForwardingDocument::save_ranges(parts);
  }
  bool crop_page(int page, double x0, double y0, double x1, double y1) override {
    return !refuse && ForwardingDocument::crop_page(page, x0, y0, x1, y1);
  }
  bool insert_blank_page(int index, double w, double h) override {
    return !refuse && ForwardingDocument::insert_blank_page(index, w, h);
  }
};

// A host with one view and no window: dialogs and jobs hang off a frame that is never shown.
class Host : public ToolHost {
 public:
  // Members are built in declaration order (frame, runner, engine, shown), so frame exists before
  // runner gets its address.
  Host() : runner(&frame), shown(std::make_unique<PdfView>()) {}

  PdfView* currentView() const override { return shown.get(); }
  IPdfEngine* pdfEngine() override { return engine.get(); }
  AnnotationStore* annotations() override { return nullptr; }
  JobRunner& jobs() override { return runner; }
  QWidget* dialogParent() override { return &frame; }
  QString askSavePath(const QString&, const QString&, const QString&) override { return {}; }
  QString askOpenPath(const QString&, const QString&) override { return {}; }
  void showStatus(const QString& text, int) override { statuses << text; }
  void openToolResult(const QString& path, const QString&, bool) override { opened << path; }
  // Records the page, then forwards it to the view; the second test counts the view's
  // pageContentChanged emissions to see each forward.
  void contentEdited(PdfView& view, int page) override {
    edited << page;
    view.pageContentEdited(page);
  }
  QNetworkAccessManager* networkAccess() override { return nullptr; }
  BackendLink* backend() override { return nullptr; }
  void postToBackend(const QNetworkRequest&, const QByteArray&, const QString&,
                     std::function<void(QNetworkReply*, const QByteArray&)>) override {}
  AiPanel* showAiPanel() override { return nullptr; }
  QString lastDiff() const override { return diff; }
  void setLastDiff(const QString& text) override { diff = text; }

  // Shows a document of `pages` A4 pages behind a FailingDocument, which it returns.
  FailingDocument* load(int pages) {
    // 595 x 842 points per page, one spec per requested page.
    std::vector<test::PageSpec> specs(static_cast<size_t>(pages), test::PageSpec{595, 842, {}, {}, {}});
    const std::string pdf = test::make_pdf(specs);
    auto doc = std::make_unique<FailingDocument>(
        engine->open(std::as_bytes(std::span<const char>(pdf.data(), pdf.size())), ""));
    // The raw pointer stays valid after ownership moves to the view, for as long as the host keeps
    // `shown` alive.
    FailingDocument* raw = doc.get();
    shown->setDocument(std::move(doc));
    return raw;
  }

  QStringList statuses;
  QStringList opened;
  QList<int> edited;

 private:
  QMainWindow frame;
  JobRunner runner;
  std::unique_ptr<IPdfEngine> engine = make_engine(EngineKind::Pdfium);
  std::unique_ptr<PdfView> shown;
  QString diff;
};

using Run = std::function<void(Host&, const QString& dir)>;

}  // namespace

// Registers the lambda type so it can be a QTest data column.
Q_DECLARE_METATYPE(Run)

class PageCopyToolsTest : public QObject {
  Q_OBJECT

 private slots:
  void failuresNameTheirCause_data() {
    QTest::addColumn<Run>("run");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("status");
    // Each Run builds a fresh tool on the host and performs one operation; `range` writes page 0
    // alone to r.pdf inside the temporary directory.
    const Run range = [](Host& h, const QString& dir) { SplitTool(h).saveRangeTo(dir + "/r.pdf", 0, 0); };
    const Run split = [](Host& h, const QString& dir) { SplitTool(h).splitByBookmarksTo(dir); };
    const Run crop = [](Host& h, const QString&) { PageEditTool(h).cropPageMargins(10, 10, 10, 10, true); };
    const Run insert = [](Host& h, const QString&) {
      PageEditTool(h).insertPageWith(pagetools::BlankA4, pagetools::AtEnd, {});
    };
    using K = Failure::Kind;
    // The expected status is the tool's message, then the cause after a colon, with the detail in
    // parentheses when one is given.
    QTest::newRow("range, disk full") << range << int(K::DiskFull) << QString()
                                      << QStringLiteral("Не удалось сохранить диапазон: the disk is full");
    QTest::newRow("split, damaged object")
        << split << int(K::Damaged) << QStringLiteral("object 7")
        << QStringLiteral("Could not split by bookmarks: no part was written → %1: the document is damaged (object 7)");
    // A cause of kind Other shows only its detail text after the message.
    QTest::newRow("crop, detail only") << crop << int(K::Other) << QStringLiteral("qpdf: bad box")
                                       << QStringLiteral("Crop failed: qpdf: bad box");
    QTest::newRow("insert, page refused") << insert << int(K::Refused) << QString()
                                          << QStringLiteral("Could not insert the page: a page was refused");
    // With kind None and no detail there is no cause, so the message stands alone.
    QTest::newRow("crop, no cause known") << crop << int(K::None) << QString() << QStringLiteral("Crop failed");
  }
  void failuresNameTheirCause() {
    QFETCH(Run, run);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, status);
    LangGuard en(1);
    QTemporaryDir dir;
    Host host;
    FailingDocument* doc = host.load(2);
    // Gives the document one outline entry, so splitting by bookmarks has a part to write and
    // reaches the refused write.
    doc->outlineOverride = std::vector<OutlineItem>{{"Part", 0, {}}};
    // Refusal is switched on only after loading, so opening and showing the document still
    // succeed.
    doc->refuse = true;
    doc->failure = {static_cast<Failure::Kind>(kind), detail.toStdString()};
    run(host, dir.path());
    // value() yields an empty string when no status was shown, so the compare fails instead of
    // indexing out of range; arg fills %1 with the directory in the split row and leaves other
    // rows as they are.
    QCOMPARE(host.statuses.value(host.statuses.size() - 1), status.arg(dir.path()));
    // A refused edit must leave both pages in place.
    QCOMPARE(host.currentView()->pageCount(), 2);
  }

  // An image placed on a page, whether into an existing page or on a new one, is announced
  // once through the host, which repaints the view.
  void contentEditsGoThroughTheHost() {
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png");
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The saved PNG is the input for every image operation below.
    QVERIFY(image.save(png));
    Host host;
    host.load(2);
    PdfView& view = *host.currentView();
    // Counts repaint notifications so each host forward can be matched to one view update.
    QSignalSpy repainted(&view, &PdfView::pageContentChanged);

    // Page 1 of two existing pages; host.edited becomes {1}.
    QVERIFY(pagetools::insertImage(host, view, 1, png));
    QCOMPARE(host.edited, QList<int>{1});
    // Appending to a two-page document creates index 2, so edited becomes {1, 2} and the count 3.
    QVERIFY(PageEditTool(host).insertPageWith(pagetools::FromImage, pagetools::AtEnd, png));
    QCOMPARE(host.edited, (QList<int>{1, 2}));
    QCOMPARE(view.pageCount(), 3);
    QCOMPARE(repainted.size(), 2);

    // Snapshot, so the next edits must be appended in call order: replace on page 2, then delete
    // on page 1.
    const QList<int> before = host.edited;
    QCOMPARE(pagetools::replaceImage(host, view, 2, 0, png), pagetools::Replaced::Done);
    QVERIFY(pagetools::deleteImage(host, view, 1, 0));
    QCOMPARE(host.edited, before + QList<int>({2, 1}));
    // Four edits, four repaints: each went through contentEdited exactly once.
    QCOMPARE(repainted.size(), 4);
  }
};

// QTEST_MAIN supplies the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(PageCopyToolsTest)
#include "test_page_copy_tools.moc"
