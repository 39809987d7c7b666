// The window's frame as the user meets it: title, docks, start page and tabs, the reduced
// edition, full screen, the language entries, tab changes and closing, and teardown.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QActionGroup>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <cmath>
#include <functional>

#include "desktop/ai/AiPanel.h"
#include "desktop/window/MainWindowCommandLine.h"
#include "desktop/panels/ThumbnailPanel.h"
#include "desktop/common/lang.h"
#include "test_mainwindow_support.h"

using quorvel::desktop::AiPanel;
using quorvel::desktop::MainWindow;
using quorvel::desktop::PdfView;
using namespace quorvel::test;

namespace {

// The dock that shows its content: a tabified dock that is not raised has no visible region.
bool raised(QDockWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty(); }

// Collects each non-separator action once from the menu bar's menus and from every toolbar.
// findChildren searches recursively, so submenus such as the language list are included. The
// contains check drops duplicates, such as Open, which sits both in the File menu and on the
// toolbar, so the reduced-edition count of 34 counts each action only once.
QList<QAction*> allActions(MainWindow& w) {
  QList<QAction*> out;
  for (QMenu* m : w.menuBar()->findChildren<QMenu*>())
    for (QAction* a : m->actions())
      if (!a->isSeparator() && !out.contains(a)) out << a;
  for (QToolBar* t : w.findChildren<QToolBar*>())
    for (QAction* a : t->actions())
      if (!a->isSeparator() && !out.contains(a)) out << a;
  return out;
}

// Notes whether a widget has had its first paint.
class PaintSeen : public QObject {
 public:
  // Installs itself as a filter on the watched widget at construction; the object must be declared
  // after that widget so that it is destroyed first.
  explicit PaintSeen(QWidget& w) : target(&w) { w.installEventFilter(this); }
  bool painted = false;
  // Only paint events of the watched widget set the flag, and nothing clears it, so it records
  // whether at least one paint has happened. Returning false lets the paint still reach the
  // widget.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == target && e->type() == QEvent::Paint) painted = true;
    return false;
  }

 private:
  // Not owned; only compared by address with the object an event is for.
  QWidget* target;
};

// Hands each event a widget receives to `seen`.
class EventHook : public QObject {
 public:
  // Every event type reaches the callback, including Show and Paint. Returning false keeps the
  // widget's own handling unchanged.
  EventHook(QWidget& w, std::function<void(QEvent::Type)> seen) : seen(std::move(seen)) { w.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    seen(e->type());
    return false;
  }

 private:
  std::function<void(QEvent::Type)> seen;
};

}  // namespace

// Each slot builds its own MainWindow. init runs before every slot and resets the edition
// variable, the stored settings and the language, so a reduced edition or a stored choice does not
// carry over into the next test.
class MainWindowFrameTest : public QObject {
  Q_OBJECT

  TempDir dir;
  // Paths to documents of one, five and two pages, written once per run into dir.
  QString onePage, fivePages, twoPages;

 private slots:
  // The organisation and application names are set before any QSettings is built, so QSettings()
  // in init and in the tests all address the same store.
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("PDF Dodiru Quorvel"));
    onePage = writeTestFile(dir, "one.pdf", text_pdf({"one"}));
    fivePages = writeTestFile(dir, "five.pdf", text_pdf({"1", "2", "3", "4", "5"}));
    twoPages = writeTestFile(dir, "two.pdf", text_pdf({"a", "b"}));
  }

  // Clearing the environment variable and the settings before construction puts every window back
  // to the full edition with no remembered size, tool or language.
  void init() {
    qunsetenv("QUORVEL_EDITION");
    QSettings().clear();
    // 0 selects the Russian interface and 1 the English one, as the data rows and expected strings
    // show.
    quorvel::desktop::g_lang = 0;
  }

  void docksAndTitleInBothLanguages_data() {
    QTest::addColumn<int>("lang");
    QTest::newRow("ru") << 0;
    QTest::newRow("en") << 1;
  }
  // The window is built after the language is set, so its dock titles, menus and status text come
  // out in that language.
  void docksAndTitleInBothLanguages() {
    QFETCH(int, lang);
    quorvel::desktop::g_lang = lang;
    MainWindow w;
    WindowProbe p{w};
    QCOMPARE(w.windowTitle(), QStringLiteral("PDF Dodiru Quorvel"));
    QVERIFY(w.acceptDrops());

    // name is the dock's object name, ru and en are its titles, and minWidth and area are the
    // expected layout values.
    struct Expect {
      const char* name;
      const char* ru;
      const char* en;
      int minWidth;
      Qt::DockWidgetArea area;
    } const docks[] = {{"thumbDock", "Страницы", "Pages", 170, Qt::LeftDockWidgetArea},
                       {"outlineDock", "Оглавление", "Outline", 170, Qt::LeftDockWidgetArea},
                       {"commentsDock", "Комментарии", "Comments", 220, Qt::RightDockWidgetArea},
                       {"aiDock", "Tavi AI", "Tavi AI", 260, Qt::RightDockWidgetArea}};
    for (const Expect& e : docks) {
      QDockWidget* d = p.dock(e.name);
      QVERIFY2(d, e.name);
      QCOMPARE(d->windowTitle(), QString::fromUtf8(lang ? e.en : e.ru));
      QCOMPARE(d->minimumWidth(), e.minWidth);
      QCOMPARE(w.dockWidgetArea(d), e.area);
      // Closable and movable only: a dock that could float would fail this equality.
      QCOMPARE(d->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    }
    // The AI panel the window hands out must be exactly the widget inside aiDock, not a second
    // instance.
    QVERIFY(aiPanelOf(w) == p.dock("aiDock")->widget());
    QVERIFY(p.dock("aiDock")->widget()->objectName() == QStringLiteral("aiPanel"));

    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    // The menu bar holds exactly two menus, in this order, with their mnemonic ampersands.
    QCOMPARE(menus, lang ? QStringList({"&File", "&View"}) : QStringList({"&Файл", "&Вид"}));
    QCOMPARE(p.status(), lang ? QStringLiteral("Ready. Drop a PDF here or use File → Open.")
                              : QStringLiteral("Готово. Перетащите PDF сюда или Файл → Открыть."));
  }

  // The View menu holds the four dock toggles, a separator, full screen, the language submenu,
  // another separator and settings. Because separators are listed as "|", indices below count them
  // too.
  void viewMenuHoldsDockTogglesFullScreenAndLanguages() {
    MainWindow w;
    QMenu* view = nullptr;
    for (QAction* a : w.menuBar()->actions())
      if (a->text() == QStringLiteral("&Вид")) view = a->menu();
    QVERIFY(view);
    QStringList entries;
    for (QAction* a : view->actions())
      entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
    QCOMPARE(entries, (QStringList{"Страницы", "Оглавление", "Комментарии", "Tavi AI", "|",
                                   "Полноэкранный режим", "Язык", "|", "Настройки…"}));
    // Index 5 is full screen because the separator at index 4 is counted. Likewise, index 6 is the
    // language submenu.
    QAction* full = view->actions().at(5);
    QCOMPARE(full->shortcut(), QKeySequence(Qt::Key_F11));
    QStringList languages;
    for (QAction* a : view->actions().at(6)->menu()->actions()) languages << a->text();
    QCOMPARE(languages, (QStringList{"Русский", "English"}));
  }

  // Before any tab, the stack shows its first page (the start page) and every dock is hidden. The
  // first open switches to page 1 and shows all four docks, tabbed in pairs with the first of each
  // pair raised.
  void startPageUntilATabOpens_andDocksFollow() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    WindowProbe p{w};
    QCOMPARE(p.stack()->currentIndex(), 0);
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(!p.dock(d)->isVisible());

    w.openFile(onePage);
    QCOMPARE(p.tabs()->count(), 1);
    QCOMPARE(p.stack()->currentIndex(), 1);
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(p.dock(d)->isVisible());
    QCOMPARE(w.tabifiedDockWidgets(p.dock("thumbDock")), QList<QDockWidget*>{p.dock("outlineDock")});
    QCOMPARE(w.tabifiedDockWidgets(p.dock("commentsDock")), QList<QDockWidget*>{p.dock("aiDock")});
    // raised depends on the visible region, which settles only once events have been processed, so
    // this check retries. After that, the other pair can be checked directly.
    QTRY_VERIFY(raised(p.dock("thumbDock")));
    QVERIFY(raised(p.dock("commentsDock")));
    QVERIFY(!raised(p.dock("outlineDock")));
    QVERIFY(!raised(p.dock("aiDock")));

    // Closing the last tab: the start page with the list refreshed, every dock hidden.
    emit p.tabs()->tabCloseRequested(0);
    // Closing tab 0 of one removes the only tab.
    QCOMPARE(p.tabs()->count(), 0);
    QCOMPARE(p.stack()->currentIndex(), 0);
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(!p.dock(d)->isVisible());
    auto* recents = w.findChild<QListWidget*>(QStringLiteral("startRecents"));
    QVERIFY(recents);
    // The first recent entry stores the full path under UserRole, and here that is the file just
    // closed.
    QCOMPARE(recents->item(0)->data(Qt::UserRole).toString(), onePage);
  }

  // QPointer turns null when its object is deleted, so each check proves that the closed tab's
  // view was destroyed and not merely detached.
  void closingTabsReleasesViewsAndRebindsPanels() {
    MainWindow w;
    WindowProbe p{w};
    w.openFile(onePage);
    w.openFile(twoPages);
    w.openFile(fivePages);
    QPointer<PdfView> first = p.view(0), second = p.view(1), third = p.view(2);
    auto* ai = aiPanelOf(w);
    // The last opened file becomes the current tab, and the AI panel is bound to it.
    QCOMPARE(ai->currentView(), third.data());

    // A tab that is not current: the panels stay on the current view.
    emit p.tabs()->tabCloseRequested(0);
    // The view is gone as soon as the signal returns, with no event-loop turn in between.
    QVERIFY(first.isNull());
    QCOMPARE(ai->currentView(), third.data());
    QCOMPARE(w.currentView(), third.data());

    // The current tab: the panels move to the view that remains before the closed one goes.
    emit p.tabs()->tabCloseRequested(p.tabs()->indexOf(third));
    QVERIFY(third.isNull());
    QCOMPARE(ai->currentView(), second.data());
    emit p.tabs()->tabCloseRequested(0);
    QVERIFY(second.isNull());
    // With no tab left, the panel holds a null view instead of a dangling one.
    QCOMPARE(ai->currentView(), static_cast<PdfView*>(nullptr));
  }

  // Deleting a window that still has two tabs must take both views with it.
  void windowWithTabsTearsDownCleanly() {
    QPointer<PdfView> a, b;
    {
      // The window lives on the heap so that the moment of deletion is explicit and the pointers
      // can be checked after it.
      auto* w = new MainWindow;
      w->show();
      w->openFile(fivePages);
      w->openFile(twoPages);
      WindowProbe p{*w};
      a = p.view(0);
      b = p.view(1);
      QVERIFY(a && b);
      delete w;
    }
    QVERIFY(a.isNull());
    QVERIFY(b.isNull());
  }

  // Changing to a tab with fewer pages lowers the field's maximum before its value is set,
  // and the page field reports no change, so the viewer is not scrolled by it.
  void tabChangeSyncsControlsSilently() {
    MainWindow w;
    w.show();
    WindowProbe p{w};
    w.openFile(fivePages);
    // The page change may finish only after events are processed, hence the retrying compare.
    p.view(0)->goToPage(4);
    QTRY_COMPARE(p.view(0)->currentPage(), 4);
    // The new tab becomes current, so the controls now describe its two pages.
    w.openFile(twoPages);
    auto* spin = w.findChild<QSpinBox*>();
    auto* total = w.findChild<QLabel*>(QStringLiteral("pageTotal"));
    auto* zoom = w.findChild<QLabel*>(QStringLiteral("zoomLabel"));
    QCOMPARE(spin->maximum(), 2);
    QCOMPARE(spin->value(), p.view(1)->currentPage());
    QCOMPARE(total->text(), QStringLiteral(" / 2"));

    // Records every valueChanged during the tab switches; a count of 0 at the end proves the field
    // was updated without signalling.
    QSignalSpy changes(spin, &QSpinBox::valueChanged);
    p.tabs()->setCurrentIndex(0);
    // Worked case: the field showed maximum 2. If value 4 were set before the maximum rose to 5,
    // the spin box would clamp it to 2, which is why the maximum goes first.
    QCOMPARE(spin->maximum(), 5);
    QCOMPARE(spin->value(), 4);
    QCOMPARE(total->text(), QStringLiteral(" / 5"));
    // The zoom label is the view's scale times 100, rounded; a scale of 1.25 reads "125%".
    QCOMPARE(zoom->text(), QStringLiteral("%1%").arg(std::lround(p.view(0)->scale * 100)));
    p.tabs()->setCurrentIndex(1);
    QCOMPARE(spin->value(), p.view(1)->currentPage());
    QCOMPARE(changes.count(), 0);
    // The silent update left the first view on page 4, and switching tabs did not scroll it.
    QCOMPARE(p.view(0)->currentPage(), 4);

    while (p.tabs()->count()) emit p.tabs()->tabCloseRequested(0);
    // With no tab left, the controls fall back to a maximum of 0, " / 0" and a dash for the zoom.
    QCOMPARE(spin->maximum(), 0);
    QCOMPARE(total->text(), QStringLiteral(" / 0"));
    QCOMPARE(zoom->text(), QStringLiteral("—"));
  }

  // The variable is matched without regard to case, but a leading space is not trimmed, unlike the
  // edition file below.
  void reducedEditionFromEnvironment_data() {
    QTest::addColumn<QString>("edition");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("mvp") << "mvp" << true;
    QTest::newRow("MVP") << "MVP" << true;
    QTest::newRow("leading space") << " mvp" << false;
    QTest::newRow("other") << "full" << false;
  }
  void reducedEditionFromEnvironment() {
    QFETCH(QString, edition);
    QFETCH(bool, reduced);
    qputenv("QUORVEL_EDITION", edition.toUtf8());
    MainWindow w;
    w.show();
    WindowProbe p{w};
    // The reduced edition has its own title; every other value keeps the full edition's title.
    QCOMPARE(w.windowTitle(), reduced ? QStringLiteral("Tavi PDF AI Dodiru") : QStringLiteral("PDF Dodiru Quorvel"));
    w.openFile(onePage);
    // The reduced edition keeps the comments dock hidden when a document opens. The AI dock is
    // shown in both editions and is raised in the reduced one.
    QCOMPARE(p.dock("commentsDock")->isVisible(), !reduced);
    QCOMPARE(p.dock("aiDock")->isVisible(), true);
    if (reduced) QTRY_VERIFY(raised(p.dock("aiDock")));
    int hidden = 0;
    for (QAction* a : allActions(w)) hidden += a->isVisible() ? 0 : 1;
    // 34 equals the 17 File entries plus the 17 toolbar items listed in the menus test's
    // reduced-edition check.
    QCOMPARE(hidden, reduced ? 34 : 0);
    QCOMPARE(w.findChild<quorvel::desktop::ThumbnailPanel*>()->pageMenuEnabled, !reduced);
  }

  // File content is trimmed (spaces, CR and LF) and compared without regard to case. "mvp2" and an
  // empty file do not match, and a non-empty variable decides even against a file that says mvp.
  void reducedEditionFromTheEditionFile_data() {
    QTest::addColumn<QString>("env");
    QTest::addColumn<QByteArray>("file");  // "-" for no file
    QTest::addColumn<bool>("reduced");
    QTest::newRow("file with line break") << "" << QByteArray("mvp\n") << true;
    QTest::newRow("file padded, capitals") << "" << QByteArray("  MVP \r\n") << true;
    QTest::newRow("file other") << "" << QByteArray("mvp2") << false;
    QTest::newRow("empty file") << "" << QByteArray("") << false;
    QTest::newRow("no file") << "" << QByteArray("-") << false;
    QTest::newRow("variable wins") << "full" << QByteArray("mvp") << false;
    QTest::newRow("variable alone") << "Mvp" << QByteArray("-") << true;
  }
  // editionIsReduced is called directly with the variable's value and a folder path, so no window
  // is built.
  void reducedEditionFromTheEditionFile() {
    QFETCH(QString, env);
    QFETCH(QByteArray, file);
    TempDir folder;
    // The "-" row writes nothing, so the folder has no edition file.
    if (file != "-") writeTestFile(folder, "edition.txt", file.toStdString());
    QTEST(MainWindow::editionIsReduced(env, QString::fromStdString(folder.path())), "reduced");
  }

  // main shows the window and hands it the command line to run once it is on screen: a large
  // document's open begins after the window's first paint, and a window that is not shown
  // still gets its document.
  void commandLineRunsOnceTheWindowIsOnScreen_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("never shown") << false;
  }
  // runWhenShown receives the work that main would run. The check that ran is still false right
  // after the call proves the work never runs synchronously.
  void commandLineRunsOnceTheWindowIsOnScreen() {
    QFETCH(bool, shown);
    MainWindow w;
    WindowProbe p{w};
    PaintSeen seen(w);
    if (shown) w.show();
    bool ran = false, paintedBefore = false;
    w.runWhenShown([&] {
      ran = true;
      paintedBefore = seen.painted;
      // A command line holding just a path opens that file as a tab.
      quorvel::desktop::runCommandLine(w, {onePage});
    });
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
    // In the shown case, the window was painted before the work began. In the never-shown case,
    // the work still runs without any paint.
    QCOMPARE(paintedBefore, shown);
    QCOMPARE(p.tabs()->count(), 1);
  }

  // What the window leaves until after its first paint (here the AI panel) waits for the
  // question a start-up open asks to be on the screen, then runs while it waits for the user;
  // a question answered before it was painted leaves that work to run after the open.
  void firstPaintWorkWaitsForTheStartupQuestion_data() {
    QTest::addColumn<bool>("answeredBeforePaint");
    QTest::newRow("answered once on screen") << false;
    QTest::newRow("answered before its paint") << true;
  }
  // The callback opens a modal question, as a start-up open would. The hook watches that box's
  // events to see whether the deferred AI panel is built before, during or after the box is on
  // screen.
  void firstPaintWorkWaitsForTheStartupQuestion() {
    QFETCH(bool, answeredBeforePaint);
    MainWindow w;
    w.show();
    // An existing AI panel among the window's children is the sign that the first-paint work has
    // run.
    const auto built = [&w] { return w.findChild<quorvel::desktop::AiPanel*>() != nullptr; };
    bool ran = false, painted = false, builtBeforeQuestionPainted = false, builtWhileAsking = false;
    w.runWhenShown([&] {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Open | QMessageBox::Cancel, &w);
      EventHook hook(box, [&](QEvent::Type type) {
        // A zero-delay reject queued at Show runs inside the box's own event loop, before it gets
        // to paint.
        if (type == QEvent::Show && answeredBeforePaint) QTimer::singleShot(0, &box, &QDialog::reject);
        // Only the box's first paint, and only in the not-answered case, starts the polling below.
        if (type != QEvent::Paint || answeredBeforePaint || painted) return;
        painted = true;
        builtBeforeQuestionPainted = built();
        // Answered once the work has run, or after a while without it.
        auto* poll = new QTimer(&box);
        QElapsedTimer since;
        since.start();
        // since is captured by value because this handler runs after the hook call that declared
        // it has returned. box may be captured by reference because the poll timer is its child
        // and dies with it.
        connect(poll, &QTimer::timeout, &box, [&, since] {
          if (built() || since.elapsed() > 5000) box.reject();
        });
        poll->start(1);
      });
      // Minimised, it is answered before its paint on any platform.
      if (answeredBeforePaint) box.setWindowState(Qt::WindowMinimized);
      // exec runs a nested event loop; the deferred work has to run inside it for builtWhileAsking
      // to be true.
      box.exec();
      builtWhileAsking = built();
      ran = true;
    });
    QTRY_VERIFY(ran);
    QVERIFY(!builtBeforeQuestionPainted);
    if (!answeredBeforePaint) QVERIFY(builtWhileAsking);
    // In both cases the panel is eventually built, in the answered case only after the box has
    // closed.
    QTRY_VERIFY(built());
  }

  // "--mvp" switches an already shown window to the reduced edition and still opens the path that
  // follows it.
  void mvpFromTheCommandLine() {
    MainWindow w;
    w.show();
    quorvel::desktop::runCommandLine(w, {"--mvp", onePage});
    QCOMPARE(w.windowTitle(), QStringLiteral("Tavi PDF AI Dodiru"));
    WindowProbe p{w};
    QCOMPARE(p.tabs()->count(), 1);
    QVERIFY(!p.dock("commentsDock")->isVisible());
    QTRY_VERIFY(raised(p.dock("aiDock")));
  }

  void fullScreenHidesChromeAndEscReturns() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    WindowProbe p{w};
    w.openFile(onePage);

    // Esc in the normal window changes nothing.
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isFullScreen());

    // Full screen hides the menu bar, status bar, tab bar, every toolbar and all four docks.
    w.toggleFullScreen();
    QVERIFY(w.isFullScreen());
    QVERIFY(w.menuBar()->isHidden());
    QVERIFY(w.statusBar()->isHidden());
    QVERIFY(p.tabs()->tabBar()->isHidden());
    for (QToolBar* t : w.findChildren<QToolBar*>()) QVERIFY(t->isHidden());
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(p.dock(d)->isHidden());

    // Esc is sent to the view this time; earlier, Esc on the normal window changed nothing.
    QTest::keyClick(w.currentView(), Qt::Key_Escape);
    QVERIFY(!w.isFullScreen());
    QVERIFY(!w.menuBar()->isHidden());
    QVERIFY(!w.statusBar()->isHidden());
    QVERIFY(!p.tabs()->tabBar()->isHidden());
    for (QToolBar* t : w.findChildren<QToolBar*>()) QVERIFY(!t->isHidden());
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(!p.dock(d)->isHidden());
  }

  // Entered from the command line with no document, full screen is left with the docks still
  // hidden, because there is no tab for them to show. The menu bar comes back.
  void leavingFullScreenWithoutTabsKeepsDocksHidden() {
    MainWindow w;
    w.show();
    WindowProbe p{w};
    quorvel::desktop::runCommandLine(w, {"--fullscreen"});
    QVERIFY(w.isFullScreen());
    w.toggleFullScreen();
    QVERIFY(!w.isFullScreen());
    for (const char* d : {"thumbDock", "outlineDock", "commentsDock", "aiDock"}) QVERIFY(p.dock(d)->isHidden());
    QVERIFY(!w.menuBar()->isHidden());
  }

  // The choice is stored and announced; nothing on screen changes until the next start.
  void languageEntriesStoreTheChoiceOnly_data() {
    // Each row gives the window's language, the entry to trigger, the code expected in ui/lang,
    // and the title and text of the message in the window's own language.
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("ru window, English") << 0 << "English" << "en" << "Язык"
                                        << "Язык изменён. Перезапустите приложение.";
    QTest::newRow("en window, Русский") << 1 << "Русский" << "ru" << "Language"
                                        << "Language changed. Please restart the application.";
  }
  // allActions includes the language submenu's entries, so the choice is found by its visible
  // text.
  void languageEntriesStoreTheChoiceOnly() {
    QFETCH(int, lang);
    QFETCH(QString, entry);
    quorvel::desktop::g_lang = lang;
    MainWindow w;
    w.show();
    QAction* choice = nullptr;
    for (QAction* a : allActions(w))
      if (a->text() == entry) choice = a;
    QVERIFY(choice);
    // The File menu's title is read before the trigger, so the final compare proves the window was
    // not retranslated.
    const QString fileMenu = w.menuBar()->actions().at(0)->text();
    // One answer, pressing OK, is queued for the single message the choice shows.
    ModalAnswerer answers({pressButton(QMessageBox::Ok)});
    choice->trigger();
    QCOMPARE(answers.seen.size(), 1);
    QTEST(answers.seen[0].title, "title");
    QTEST(answers.seen[0].text, "text");
    QTEST(QSettings().value(QStringLiteral("ui/lang")).toString(), "stored");
    QCOMPARE(w.menuBar()->actions().at(0)->text(), fileMenu);
  }

  // The stores move a damaged database aside; the user learns why earlier annotations and
  // recent files are gone, and the window still works.
  void damagedDatabaseIsReported() {
    // A file of 8192 'x' bytes is placed where the window's database lives, in the home folder,
    // before a window is built.
    const QString db = QDir::homePath() + QStringLiteral("/.quorvel/quorvel.db");
    QDir().mkpath(QFileInfo(db).path());
    QFile::remove(db);
    {
      // The inner scope closes the file before the window opens it.
      QFile f(db);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(8192, 'x'));
    }
    MainWindow w;
    WindowProbe p{w};
    QVERIFY2(p.status().startsWith(QStringLiteral("Файл базы данных повреждён и отложен: ")), qPrintable(p.status()));
    // The remainder of the status message after the prefix is the path the damaged file was moved
    // to. It must exist, and it is removed afterwards so that runs do not accumulate copies.
    const QString moved = p.status().mid(QStringLiteral("Файл базы данных повреждён и отложен: ").size());
    QVERIFY(QFile::exists(moved));
    QFile::remove(moved);
    w.openFile(onePage);
    // The window still opens documents after the database was set aside.
    QCOMPARE(p.tabs()->count(), 1);
  }

  // A new window keeps to its screen and shows every toolbar item, none behind an overflow
  // arrow, whatever the screen's width; the next window comes back at the size the user left.
  void frameFitsTheScreenAndIsRemembered() {
    QSize left;
    {
      MainWindow w;
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      const QRect free = w.screen()->availableGeometry();
      // A window cannot shrink below its minimum size hint, so on a screen narrower than that hint
      // the window is only capped at the hint.
      QVERIFY(w.width() <= std::max(free.width(), w.minimumSizeHint().width()));
      QVERIFY(w.height() <= std::max(free.height(), w.minimumSizeHint().height()));
      int items = 0;
      for (QToolBar* bar : w.findChildren<QToolBar*>())
        for (QAction* a : bar->actions()) {
          if (a->isSeparator() || !a->isVisible()) continue;
          QWidget* shown = bar->widgetForAction(a);
          QVERIFY2(shown && shown->isVisible(), qPrintable(a->toolTip() + a->text()));
          // Both rectangles are in the bar's coordinates; an item pushed into the overflow
          // extension would be hidden or lie outside the bar.
          QVERIFY2(bar->rect().contains(shown->geometry()), qPrintable(a->toolTip() + a->text()));
          ++items;
        }
      QVERIFY(items > 30);
      // The odd increments of 37 and 11 make the stored size unlikely to match any default.
      w.resize(w.width() + 37, w.height() + 11);
      left = w.size();
    }
    // The first window was destroyed at the end of its scope, so its last size was saved before
    // this one starts.
    MainWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), left);
  }

  // The stored default tool is read at construction, so it has to be set before the window is
  // built.
  void defaultToolFromSettingsReachesTheView() {
    QSettings().setValue(QStringLiteral("ui/defaultMode"), 2);
    MainWindow w;
    QAction* checked = nullptr;
    for (QAction* a : allActions(w))
      if (a->property("mode").isValid() && a->isChecked()) checked = a;
    QVERIFY(checked);
    QCOMPARE(checked->property("mode").toInt(), 2);
    w.openFile(onePage);
    // The new tab's view takes the checked tool, mode 2.
    QCOMPARE(static_cast<int>(w.currentView()->toolMode), 2);
  }
};

// The frame is checked on the smallest screen it is made for: the headless platform's own screen
// is narrower than any laptop's.
int main(int argc, char** argv) {
  // The directory outlives the application, because it is declared first in main.
  QTemporaryDir screens;
  // Only the offscreen platform is given a screen file; other platforms keep their real screens.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
    QFile config(screens.filePath(QStringLiteral("screens.json")));
    // A single 1024×768 screen at 96 dpi with a pixel ratio of 1.
    if (config.open(QIODevice::WriteOnly) &&
        config.write(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1024,"height":768,)"
                     R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})") > 0) {
      config.close();
      // The platform argument is replaced before QApplication is built, because the platform
      // plugin reads it at construction.
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    }
  }
  QApplication app(argc, argv);
  // Fixes the assumed resolution at 96 dpi, so point sizes map to the same pixels on every host.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  MainWindowFrameTest test;
  // Records this source's folder for QFINDTESTDATA before the slots run.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "test_mainwindow_frame.moc"
