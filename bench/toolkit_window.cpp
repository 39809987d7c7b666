// What the toolkit alone costs to put the program's first frame on screen: a Qt widget
// application that links nothing of ours and shows the same visible widgets the program's window
// shows with a document open (menu bar, both toolbars with the same SVG icons, the search row,
// two docks of two tabs each, a document tab with a white page in a scroll area, the status
// bar), in the Fusion style with a dark palette and the program's size. Nothing is read and no
// PDF is drawn; the page is a white rectangle. The start-up benchmark launches it beside the
// program, the plain window and MuPDF's viewer; it stays until its input closes.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "bench/program_geometry.h"
#include "bench/quit_on_closed_input.h"

namespace {

QPalette dark(QPalette p) {
  const QColor background(0x16, 0x16, 0x1f), text(0xe6, 0xe7, 0xf0);
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) p.setColor(QPalette::All, role, background);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(QPalette::All, role, text);
  p.setColor(QPalette::All, QPalette::Highlight, QColor(0x7c, 0x5c, 0xff));
  return p;
}

QAction* iconAction(QWidget* owner, const char* icon, const QString& tip) {
  auto* a = new QAction(QIcon(QString::fromLatin1(icon)), QString(), owner);
  a->setToolTip(tip);
  return a;
}

QDockWidget* dock(QMainWindow& w, const QString& title, QWidget* content, Qt::DockWidgetArea area) {
  auto* d = new QDockWidget(title, &w);
  d->setObjectName(title);
  d->setWidget(content);
  w.addDockWidget(area, d);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(dark(QApplication::style()->standardPalette()));
  QFont font = QApplication::font();
  font.setPixelSize(13);
  QApplication::setFont(font);

  QMainWindow w;
  // Menus as many as the program's, their actions with shortcuts.
  for (const char* title : {"&Файл", "&Вид"}) {
    QMenu* menu = w.menuBar()->addMenu(QString::fromUtf8(title));
    for (int i = 0; i < 24; ++i) {
      QAction* a = menu->addAction(QStringLiteral("Команда %1").arg(i + 1));
      if (i < 12) a->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | static_cast<Qt::Key>(Qt::Key_A + i)));
    }
  }

  QToolBar* bar = w.addToolBar(QStringLiteral("Панель"));
  bar->setMovable(false);
  bar->setIconSize(QSize(18, 18));
  bar->addAction(iconAction(&w, ":/icons/open.svg", QStringLiteral("Открыть")));
  bar->addSeparator();
  bar->addAction(iconAction(&w, ":/icons/zoom-out.svg", QStringLiteral("Уменьшить")));
  bar->addWidget(new QLabel(QStringLiteral("100%")));
  for (const char* icon : {":/icons/zoom-in.svg", ":/icons/fit-width.svg"}) bar->addAction(iconAction(&w, icon, QString()));
  bar->addAction(QStringLiteral("⊡"));
  bar->addAction(QStringLiteral("1:1"));
  bar->addSeparator();
  for (const char* icon : {":/icons/layout-single.svg", ":/icons/layout-two.svg", ":/icons/layout-book.svg"}) {
    QAction* a = iconAction(&w, icon, QString());
    a->setCheckable(true);
    bar->addAction(a);
  }
  bar->addSeparator();
  for (const char* icon : {":/icons/rotate-ccw.svg", ":/icons/rotate-cw.svg"}) bar->addAction(iconAction(&w, icon, QString()));
  bar->addSeparator();
  bar->addWidget(new QLabel(QStringLiteral("Стр.")));
  auto* page = new QLineEdit(QStringLiteral("1"));
  page->setFixedWidth(50);
  bar->addWidget(page);
  bar->addWidget(new QLabel(QStringLiteral("/ 1")));
  bar->addSeparator();
  for (const char* icon : {":/icons/cursor.svg", ":/icons/highlighter.svg", ":/icons/pen.svg"})
    bar->addAction(iconAction(&w, icon, QString()));
  for (const char* text : {"U", "S"}) bar->addAction(QString::fromUtf8(text));
  bar->addAction(iconAction(&w, ":/icons/squiggly.svg", QString()));
  for (const char* text : {"▭", "◯"}) bar->addAction(QString::fromUtf8(text));
  bar->addAction(iconAction(&w, ":/icons/line.svg", QString()));
  for (const char* text : {"→", "T"}) bar->addAction(QString::fromUtf8(text));
  bar->addAction(iconAction(&w, ":/icons/note.svg", QString()));
  for (const char* text : {"✓", "T+", "⌫"}) bar->addAction(QString::fromUtf8(text));
  bar->addAction(iconAction(&w, ":/icons/trash.svg", QString()));
  w.addToolBarBreak();

  QToolBar* search = w.addToolBar(QStringLiteral("Поиск"));
  search->setMovable(false);
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(QStringLiteral("Поиск в документе..."));
  edit->addAction(QIcon(QStringLiteral(":/icons/search.svg")), QLineEdit::LeadingPosition);
  edit->setFixedWidth(400);
  search->addWidget(edit);
  for (const char* text : {"Aa", "W", ".*"}) search->addAction(QString::fromUtf8(text))->setCheckable(true);
  for (const char* icon : {":/icons/chevron-up.svg", ":/icons/chevron-down.svg"})
    search->addAction(iconAction(&w, icon, QString()));
  search->addAction(QStringLiteral("✨ По смыслу"));

  // The document tab: a white page in a scroll area, sized as a page at 100 %.
  auto* tabs = new QTabWidget;
  tabs->setDocumentMode(true);
  tabs->setTabsClosable(true);
  auto* area = new QScrollArea;
  area->setAlignment(Qt::AlignHCenter);
  auto* sheet = new QWidget;
  QPalette white = sheet->palette();
  white.setColor(QPalette::Window, Qt::white);
  sheet->setPalette(white);
  sheet->setAutoFillBackground(true);
  sheet->setFixedSize(596, 842);
  area->setWidget(sheet);
  tabs->addTab(area, QStringLiteral("lo_letter_en.pdf"));
  w.setCentralWidget(tabs);

  auto* thumbs = new QListWidget;
  thumbs->setViewMode(QListView::IconMode);
  thumbs->setIconSize(QSize(130, 180));
  QPixmap thumb(130, 180);
  thumb.fill(Qt::white);
  thumbs->addItem(new QListWidgetItem(QIcon(thumb), QStringLiteral("1")));
  QDockWidget* pages = dock(w, QStringLiteral("Страницы"), thumbs, Qt::LeftDockWidgetArea);
  w.tabifyDockWidget(pages, dock(w, QStringLiteral("Оглавление"), new QTreeWidget, Qt::LeftDockWidgetArea));
  pages->raise();
  auto* comments = new QListWidget;
  comments->addItem(QStringLiteral("Пока нет комментариев"));
  QDockWidget* notes = dock(w, QStringLiteral("Комментарии"), comments, Qt::RightDockWidgetArea);
  w.tabifyDockWidget(notes, dock(w, QStringLiteral("Tavi AI"), new QWidget, Qt::RightDockWidgetArea));
  notes->raise();
  w.statusBar()->showMessage(QStringLiteral("Открыт lo_letter_en.pdf — безопасность: Чисто"));

  w.setGeometry(programGeometry());

  QSocketNotifier input(0, QSocketNotifier::Read);
  quitWhenInputCloses(input);
  w.show();
  QTimer::singleShot(30000, [] { QCoreApplication::exit(2); });
  return app.exec();
}
