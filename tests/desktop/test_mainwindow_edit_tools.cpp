// The local edit tools in the window: the outcome a tool leaves in sight once its result opens,
// the open tab and its thumbnails showing an edit at once, and the File-menu entries. The tools
// themselves are tested on their own (test_edit_tools.cpp, test_stamp_tool.cpp).
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/panels/ThumbnailPanel.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "ForwardingDocument.h"
#include "desktop/common/lang.h"
#include "lang_guard.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;

namespace {

std::string pageText(quorvel::IDocument& doc, int page) {
  std::string all;
  for (const quorvel::TextRun& r : doc.extract_text(page).runs) all += r.text + "\n";
  return all;
}

QString savePng(const TempDir& dir, const char* name, const QImage& image) {
  const QString path = QString::fromStdString(dir.file(name));
  return image.save(path, "PNG") ? path : QString();
}

QAction* fileEntry(MainWindow& w, const QString& text) {
  for (QAction* a : w.menuBar()->actions().at(0)->menu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

}  // namespace

class MainWindowEditToolsTest : public QObject {
  Q_OBJECT

  TempDir dir;
  QString twoLetter, words, threeMore, blankPair;

  QString out(const char* name) const { return QString::fromStdString(dir.file(name)); }

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    twoLetter = writeTestFile(dir, "two.pdf", text_pdf({"first", "second"}));
    words = writeTestFile(dir, "words.pdf", text_pdf({"alpha beta alpha", "alpha", "gamma"}));
    threeMore = writeTestFile(dir, "more.pdf", text_pdf({"m1", "m2", "m3"}));
    PageSpec letter, a4;
    a4.width = 595;
    a4.height = 842;
    blankPair = writeTestFile(dir, "mixed.pdf", make_pdf({letter, a4}));
  }
  void init() { QSettings().clear(); }

  // Run from the command line, a tool that opens its result leaves its own outcome in the status
  // bar, the copy's verdict after it; a partial one is also a message that stays until closed,
  // in the window's language.
  void outcomeStaysInSightAfterTheResultOpens_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("tool");
    QTest::newRow("replacement, ru") << 0 << "replace";
    QTest::newRow("replacement, en") << 1 << "replace";
    QTest::newRow("signature, ru") << 0 << "sign";
    QTest::newRow("signature, en") << 1 << "sign";
  }
  void outcomeStaysInSightAfterTheResultOpens() {
    QFETCH(int, lang);
    QFETCH(QString, tool);
    LangGuard guard(lang);
    MainWindow w;
    WindowProbe p{w};
    const QString path = out("outcome.pdf");
    QFile::remove(path);
    const QString wide = QStringLiteral("omega").repeated(9);
    QString outcome;
    if (tool == QStringLiteral("replace")) {
      quorvel::desktop::runCommandLine(
          w, {words, "--replace-text", "alpha", "--replace-with", wide, "--replace-out", path});
      outcome = lang == 0 ? QStringLiteral("Заменено не всё: заменено 2, оставлено: 1 (стр. 1); "
                                           "на стр. 1 замена не помещается в строке → %1").arg(path)
                          : QStringLiteral("Not everything was replaced: 2 replaced, left: 1 (pages 1); "
                                           "on pages 1 the replacement does not fit its line → %1").arg(path);
    } else {
      QImage image(40, 20, QImage::Format_ARGB32);
      image.fill(Qt::blue);
      const QString png = savePng(dir, "outcome.png", image);
      quorvel::desktop::runCommandLine(w, {twoLetter, "--sign-image", png, "--sign-out", path});
      outcome = lang == 0 ? QStringLiteral("Подпись добавлена (стр. 1) → %1").arg(path)
                          : QStringLiteral("Signature added (page 1) → %1").arg(path);
    }
    QCOMPARE(p.tabs()->count(), 2);
    QCOMPARE(p.tabs()->tabText(1), QStringLiteral("outcome.pdf"));
    QCoreApplication::processEvents();
    const QString verdict = lang == 0 ? QStringLiteral(" — безопасность: Чисто") : QStringLiteral(" — security: Clean");
    QCOMPARE(p.status(), outcome + verdict);

    QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("toolOutcome"));
    if (tool != QStringLiteral("replace")) {
      QVERIFY(!box);
      return;
    }
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->windowTitle(), lang == 0 ? QStringLiteral("Сделано не всё") : QStringLiteral("Not everything was done"));
    QCOMPARE(box->text(), outcome);
    // A later message takes the status bar, not the box.
    w.statusBar()->showMessage(QStringLiteral("later"));
    QVERIFY(box->isVisible());
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!w.findChild<QMessageBox*>(QStringLiteral("toolOutcome")));
  }

  // A stamp the engine refuses on one page: the copy holds the others, and the outcome says
  // how many pages were left, in the status and in a message that stays.
  void stampRefusedOnAPageStaysInSight() {
    struct RefusesPageTwo : ForwardingDocument {
      using ForwardingDocument::ForwardingDocument;
      // Stamps are drawn in one pass; the engine passes over one it cannot draw.
      int stamp_texts(const std::vector<TextStamp>& stamps, const std::function<bool(int)>& progress) override {
        std::vector<TextStamp> drawn;
        for (const TextStamp& s : stamps)
          if (s.page != 1) drawn.push_back(s);
        return ForwardingDocument::stamp_texts(drawn, progress);
      }
    };
    LangGuard en(1);
    MainWindow w;
    WindowProbe p{w};
    w.openFile(twoLetter);
    PdfView* view = w.currentView();
    view->setDocument(std::make_unique<RefusesPageTwo>(std::move(view->doc)));
    const QString path = out("numbered.pdf");
    w.pageNumbersTo(path);
    const QString outcome = QStringLiteral("Page numbers on 1 page(s) → %1; pages left unchanged: 1").arg(path);
    QCOMPARE(p.tabs()->count(), 2);
    QCOMPARE(p.status(), outcome + QStringLiteral(" — security: Clean"));
    QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("toolOutcome"));
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->text(), outcome);
  }

  // After a stamp the open tab shows the new content: its thumbnails are drawn afresh.
  void openTabShowsTheWatermarkAtOnce() {
    MainWindow w;
    w.resize(1200, 900);
    w.show();
    WindowProbe p{w};
    w.openFile(blankPair);
    auto* panel = w.findChild<quorvel::desktop::ThumbnailPanel*>();
    QVERIFY(panel);
    const auto centre = [panel] {
      const QIcon icon = panel->item(0)->icon();
      if (icon.isNull() || icon.availableSizes().isEmpty()) return -1;
      const QImage img = icon.pixmap(icon.availableSizes().first()).toImage();
      return qGray(img.pixel(img.width() / 2, img.height() / 2));
    };
    QTRY_VERIFY(panel->count() == 2 && centre() == 255);
    // A save that fails keeps the tab current; the stamped document is still what it shows.
    w.watermarkTo(QStringLiteral("ЧЕРНОВИК"), out("missing/w.pdf"));
    QCOMPARE(p.status(), QStringLiteral("Не удалось добавить водяной знак: ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
    QCOMPARE(p.tabs()->count(), 1);
    QTRY_VERIFY(centre() >= 0 && centre() < 255);
  }

  // The other file's pages show at once in the view and the thumbnails; nothing is written.
  void mergeShowsPagesAtOnce() {
    MainWindow w;
    w.resize(1200, 900);
    w.show();
    WindowProbe p{w};
    w.openFile(twoLetter);
    const std::string before = read_file(twoLetter.toStdString());
    auto* panel = w.findChild<quorvel::desktop::ThumbnailPanel*>();
    QTRY_COMPARE(panel->count(), 2);
    w.mergeWith(threeMore);
    QCOMPARE(p.status(), QStringLiteral("Объединено с: %1").arg(threeMore));
    QCOMPARE(w.currentView()->pageCount(), 5);
    QCOMPARE(panel->count(), 5);
    QCOMPARE(p.tabs()->count(), 1);
    QVERIFY(pageText(*w.currentView()->doc, 4).find("m3") != std::string::npos);
    QCOMPARE(read_file(twoLetter.toStdString()), before);
  }

  // Each entry asks its first question; without a document only the folder merge asks at all.
  void fileMenuEntriesAsk_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("needsDocument");
    QTest::newRow("sign") << "Sign (insert image)…" << "Choose signature image" << "" << true;
    QTest::newRow("replace") << "Replace text…" << "Replace text" << "Find:" << true;
    QTest::newRow("watermark") << "Watermark…" << "Watermark" << "Text:" << true;
    QTest::newRow("bates") << "Bates numbering…" << "Bates numbering" << "Prefix:" << true;
    QTest::newRow("merge with") << "Merge with PDF…" << "Merge with PDF" << "" << true;
    QTest::newRow("merge folder") << "Merge PDF folder…" << "Folder of PDFs to merge" << "" << false;
    QTest::newRow("N-up") << "N-up (pages per sheet)…" << "N-up" << "Columns per sheet:" << true;
  }
  void fileMenuEntriesAsk() {
    QFETCH(QString, entry);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(bool, needsDocument);
    LangGuard en(1);
    MainWindow w;
    QAction* a = fileEntry(w, entry);
    QVERIFY(a);
    QVERIFY(a->isEnabled());
    {
      ModalAnswerer none({});
      a->trigger();
      QCOMPARE(none.seen.size(), needsDocument ? 0 : 1);
    }
    w.openFile(twoLetter);
    ModalAnswerer answers({rejectDialog()});
    a->trigger();
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, title);
    if (!label.isEmpty()) QCOMPARE(answers.seen[0].text, label);
  }

};

QTEST_MAIN(MainWindowEditToolsTest)
#include "test_mainwindow_edit_tools.moc"
