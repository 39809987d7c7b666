/*
 * Builds the File menu and the main toolbar from constant tables. Each File entry becomes an
 * action that calls its MainWindow method through a stored function pointer; each tool becomes a
 * checkable action in one exclusive group whose trigger runs applyModeToView. Toolbar actions that
 * act on a document look up currentView() when triggered, so they follow the current tab and do
 * nothing with none open. Besides the widgets it keeps (zoomLabel, pageSpin, pageTotal,
 * toolGroup), it fills editionActions with the menu entries in rank order, then every tool but the
 * select tool, the delete action, the colour row and the width box. Each call to buildToolbar adds
 * another File menu and toolbar.
 */
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <memory>

#include "desktop/window/MainWindow.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

using Command = void (*)(MainWindow&);
// Keys are spelled out: a platform's standard keys differ, and a plain X11 desktop has none for
// Save As.
constexpr int kNoKey = 0;
// toCombined yields the plain int the table stores; buildToolbar turns it back with
// QKeySequence(int).
constexpr int kSaveAsKey = (Qt::CTRL | Qt::SHIFT | Qt::Key_S).toCombined();
constexpr int kPrintKey = (Qt::CTRL | Qt::Key_P).toCombined();

struct FileEntry {
  const char* ru;
  const char* en;
  int shortcut;  // a key combination, or kNoKey
  // A captureless lambda in the table converts to this pointer, which is what lets the table be
  // constexpr.
  Command command;      // null: the command is not part of the program yet
  // The ranks in the table run 1 to 17, each used once, and they differ from menu order: Sanitize
  // has 10 but stands after Watermark (11) and Bates (12).
  int editionRank;      // 1-based place among the entries the reduced edition hides; 0 none
  // Only the OCR entry and the Merge entry set it, splitting the menu into three blocks.
  bool separatorBefore;
};

// The File menu after "Open", in menu order. An entry without a command stays in the menu,
// disabled, so the menu keeps its shape while the commands arrive.
constexpr FileEntry kFileEntries[] = {
    {"Сохранить как…", "Save as…", kSaveAsKey, [](MainWindow& w) { w.saveDocumentAs(); }, 1, false},
    {"Печать…", "Print…", kPrintKey, [](MainWindow& w) { w.printDocument(); }, 0, false},
    {"Распознать текст (OCR)", "Recognize text (OCR)", kNoKey, [](MainWindow& w) { w.ocrCurrentPage(); }, 0, true},
    {"Сделать PDF искабельным (OCR-слой)…", "Make PDF searchable (OCR layer)…", kNoKey, [](MainWindow& w) { w.ocrSearchable(); }, 0, false},
    {"Извлечь данные (реквизиты/контакты)", "Extract data (requisites/contacts)", kNoKey, [](MainWindow& w) { w.extractData(); }, 0, false},
    {"Извлечь таблицы (CSV)…", "Extract tables (CSV)…", kNoKey, [](MainWindow& w) { w.extractTablesCsv(); }, 0, false},
    {"Свойства документа…", "Document properties…", kNoKey, [](MainWindow& w) { w.documentPropertiesDialog(); }, 0, false},
    {"Закладки (оглавление)…", "Bookmarks (outline)…", kNoKey, [](MainWindow& w) { w.editBookmarksDialog(); }, 0, false},
    {"Обрезать страницы…", "Crop pages…", kNoKey, [](MainWindow& w) { w.cropPagesDialog(); }, 0, false},
    {"Изображения страницы…", "Images on page…", kNoKey, [](MainWindow& w) { w.pageImagesDialog(); }, 0, false},
    {"Оптимизировать (сжать)…", "Optimize (shrink)…", kNoKey, [](MainWindow& w) { w.optimizePdfDialog(); }, 0, false},
    {"Вставить страницу…", "Insert page…", kNoKey, [](MainWindow& w) { w.insertPageDialog(); }, 0, false},
    {"Конструктор форм…", "Form designer…", kNoKey, [](MainWindow& w) { w.formDesignerDialog(); }, 0, false},
    {"Перевести документ (ИИ)…", "Translate document (AI)…", kNoKey, [](MainWindow& w) { w.translateDialog(); }, 0, false},
    {"Вычеркнуть PII (email/телефон/ИНН)…", "Redact PII (email/phone/INN)…", kNoKey, [](MainWindow& w) { w.redactPii(); }, 2, false},
    {"Сравнить с версией…", "Compare with version…", kNoKey, [](MainWindow& w) { w.compareWithDialog(); }, 3, false},
    {"Сравнить визуально (бок о бок)…", "Compare visually (side by side)…", kNoKey, [](MainWindow& w) { w.compareVisualDialog(); }, 4, false},
    {"Отправить как заявку…", "Send as request…", kNoKey, [](MainWindow& w) { w.sendAsRequestDialog(); }, 0, false},
    {"Мои заявки…", "My requests…", kNoKey, [](MainWindow& w) { w.myRequestsDialog(QString()); }, 0, false},
    {"Экспорт в текст / HTML / Word…", "Export to text / HTML / Word…", kNoKey, [](MainWindow& w) { w.exportContentDialog(); }, 5, false},
    {"Экспорт аннотаций (XFDF)…", "Export annotations (XFDF)…", kNoKey, [](MainWindow& w) { w.exportAnnotationsXfdf(); }, 0, false},
    {"Импорт аннотаций (XFDF)…", "Import annotations (XFDF)…", kNoKey, [](MainWindow& w) { w.importAnnotationsXfdf(); }, 0, false},
    {"Защитить паролем (AES-256)…", "Protect with password (AES-256)…", kNoKey, [](MainWindow& w) { w.protectPdf(); }, 6, false},
    {"Подписать (вставить изображение)…", "Sign (insert image)…", kNoKey, [](MainWindow& w) { w.signWithImage(); }, 7, false},
    {"Подписать сертификатом (PKCS#12)…", "Sign with certificate (PKCS#12)…", kNoKey, [](MainWindow& w) { w.signWithCert(); }, 8, false},
    {"Заменить текст…", "Replace text…", kNoKey, [](MainWindow& w) { w.replaceTextDialog(); }, 9, false},
    {"Водяной знак…", "Watermark…", kNoKey, [](MainWindow& w) { w.watermarkDialog(); }, 11, false},
    {"Нумерация Бейтса…", "Bates numbering…", kNoKey, [](MainWindow& w) { w.batesDialog(); }, 12, false},
    {"Очистить (JS/метаданные/вложения)…", "Sanitize (JS/metadata/attachments)…", kNoKey, [](MainWindow& w) { w.sanitizePdf(); }, 10, false},
    {"Объединить с PDF…", "Merge with PDF…", kNoKey, [](MainWindow& w) { w.mergeWithDialog(); }, 13, true},
    {"Извлечь страницы в PDF…", "Extract pages to PDF…", kNoKey, [](MainWindow& w) { w.extractRangeDialog(); }, 14, false},
    {"Разбить по закладкам…", "Split by bookmarks…", kNoKey, [](MainWindow& w) { w.splitByBookmarksDialog(); }, 15, false},
    {"Объединить папку PDF…", "Merge PDF folder…", kNoKey, [](MainWindow& w) { w.mergeFolderDialog(); }, 16, false},
    {"N-up (страниц на лист)…", "N-up (pages per sheet)…", kNoKey, [](MainWindow& w) { w.nUpDialog(); }, 17, false},
    {"Экспорт страницы в PNG…", "Export page to PNG…", kNoKey, [](MainWindow& w) { w.exportCurrentPage(); }, 0, false},
    {"Экспорт всех страниц в PNG…", "Export all pages to PNG…", kNoKey, [](MainWindow& w) { w.exportAllPages(); }, 0, false},
};
// Must equal the highest editionRank: buildToolbar writes menuEdition[rank - 1] unchecked, so a
// higher rank writes past the array, and an unused rank leaves a null pointer that still gets
// appended to editionActions.
constexpr int kMenuEditionEntries = 17;

// A symbol drawn as the button's text must be in DejaVu Sans, the one font every Debian
// desktop has; a tool whose symbol is not gets an icon.
struct ToolEntry {
  // Stored as the action's "mode" property. Mode 0 is the tool checked at start and the only tool
  // kept out of editionActions.
  int mode;
  const char* icon;  // null: the symbol is the button's text
  // Read as UTF-8 and used only when icon is null.
  const char* symbol;
  const char* ru;
  const char* en;
};

// Toolbar order; the eraser stands last although its mode number is 11.
constexpr ToolEntry kTools[] = {
    {0, ":/icons/cursor.svg", nullptr, "Выбор / удаление аннотаций", "Select / delete annotations"},
    {1, ":/icons/highlighter.svg", nullptr, "Маркер (выделение области)", "Highlighter (area)"},
    {2, ":/icons/pen.svg", nullptr, "Карандаш", "Pen"},
    {3, nullptr, "U", "Подчёркивание", "Underline"},
    {4, nullptr, "S", "Зачёркивание", "Strikeout"},
    {5, ":/icons/squiggly.svg", nullptr, "Волнистое подчёркивание", "Squiggly"},
    {6, nullptr, "▭", "Прямоугольник", "Rectangle"},
    {7, nullptr, "◯", "Эллипс", "Ellipse"},
    {8, ":/icons/line.svg", nullptr, "Линия", "Line"},
    {9, nullptr, "→", "Стрелка", "Arrow"},
    {10, nullptr, "T", "Текстовое поле", "Text box"},
    {12, ":/icons/note.svg", nullptr, "Заметка (стикер)", "Sticky note"},
    {13, nullptr, "✓", "Штамп (Утверждено/Черновик…)", "Stamp (Approved/Draft…)"},
    {14, nullptr, "T+", "Добавить текст в страницу", "Insert text into the page"},
    {11, nullptr, "⌫", "Ластик (удалить аннотацию)", "Eraser (delete annotation)"},
};

// color is 0xRRGGBB. The tooltip is Russian only and is not passed through L.
struct Swatch {
  int color;
  const char* tooltip;
};
constexpr Swatch kSwatches[] = {
    {0xFFEB3B, "Жёлтый"}, {0x8BE58B, "Зелёный"}, {0x6EC6FF, "Голубой"}, {0xFF8AC2, "Розовый"}};

// In points; index 1 (2 pt) is selected at start.
constexpr int kStrokeWidths[] = {1, 2, 4, 6, 8};

}  // namespace

void MainWindow::buildToolbar() {
  QMenu* file = menuBar()->addMenu(L("&Файл", "&File"));

  auto* open = new QAction(QIcon(QStringLiteral(":/icons/open.svg")), L("Открыть", "Open"), this);
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  open->setToolTip(L("Открыть PDF  (Ctrl+O)", "Open PDF  (Ctrl+O)"));
  connect(open, &QAction::triggered, this, &MainWindow::openFileDialog);
  file->addAction(open);

  // Collects the entries by rank so they join editionActions in rank order, not menu order. A rank
  // of 0 leaves an entry out.
  std::array<QAction*, kMenuEditionEntries> menuEdition{};
  for (const FileEntry& e : kFileEntries) {
    if (e.separatorBefore) file->addSeparator();
    auto* a = new QAction(L(e.ru, e.en), this);
    if (e.shortcut != kNoKey) a->setShortcut(QKeySequence(e.shortcut));
    if (e.command) {
      const Command command = e.command;
      // The window is the connection's context, so the call stops with it; the pointer is copied
      // because the lambda cannot capture the loop's reference.
      connect(a, &QAction::triggered, this, [this, command] { command(*this); });
    } else {
      a->setEnabled(false);
    }
    file->addAction(a);
    if (e.editionRank > 0) menuEdition[e.editionRank - 1] = a;
  }
  // Appended before any toolbar action, so editionActions always begins with the 17 menu entries,
  // Save as first.
  for (QAction* a : menuEdition) editionActions.append(a);

  QToolBar* bar = addToolBar(L("Основное", "Main"));
  bar->setIconSize(QSize(20, 20));
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setMovable(false);

  // The same action serves menu and toolbar, so its Ctrl+O shortcut exists once.
  bar->addAction(open);
  bar->addSeparator();

  // A toolbar action that acts on the current tab's viewer, and does nothing without one.
  auto viewAction = [this, bar](const char* icon, const QString& text, auto onView) {
    auto* a = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, this) : new QAction(text, this);
    connect(a, &QAction::triggered, this, [this, onView] {
      if (PdfView* v = currentView()) onView(v);
    });
    bar->addAction(a);
    return a;
  };

  viewAction(":/icons/zoom-out.svg", L("Уменьшить", "Zoom out"), [](PdfView* v) { v->zoomOut(); });
  // Starts at 100%; openFileAs connects each view's scaleChanged to it, and only the current view
  // updates it.
  zoomLabel = new QLabel(QStringLiteral("100%"), this);
  zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
  zoomLabel->setMinimumWidth(52);
  zoomLabel->setAlignment(Qt::AlignCenter);
  bar->addWidget(zoomLabel);
  viewAction(":/icons/zoom-in.svg", L("Увеличить", "Zoom in"), [](PdfView* v) { v->zoomIn(); });
  viewAction(":/icons/fit-width.svg", L("По ширине", "Fit width"), [](PdfView* v) { v->fitWidth(); });
  // No icon: the symbol is the button's text, so it must be in DejaVu Sans.
  viewAction(nullptr, QStringLiteral("⊡"), [](PdfView* v) { v->fitPage(); })
      ->setToolTip(L("Страница целиком", "Fit page"));
  viewAction(nullptr, QStringLiteral("1:1"), [](PdfView* v) { v->actualSize(); })
      ->setToolTip(L("Реальный размер (100%)", "Actual size (100%)"));
  bar->addSeparator();

  // Exclusive, so checking one layout unchecks the others; choosing one changes only the current
  // view.
  auto* layouts = new QActionGroup(this);
  layouts->setObjectName(QStringLiteral("layoutGroup"));
  layouts->setExclusive(true);
  const struct {
    const char* icon;
    const char* ru;
    const char* en;
    PdfView::ViewMode mode;
  } kLayouts[] = {{":/icons/layout-single.svg", "Одна страница", "Single page", PdfView::Single},
                  {":/icons/layout-two.svg", "Две страницы", "Two pages", PdfView::TwoPage},
                  {":/icons/layout-book.svg", "Книга", "Book", PdfView::Book}};
  for (const auto& l : kLayouts) {
    const PdfView::ViewMode mode = l.mode;
    QAction* a = viewAction(l.icon, QString(), [mode](PdfView* v) { v->setViewMode(mode); });
    a->setCheckable(true);
    // Kept as an int so the mode can be read back from a checked action.
    a->setProperty("viewMode", static_cast<int>(mode));
    a->setToolTip(L(l.ru, l.en));
    // Single is checked at start, matching a view's first layout only if PdfView starts in Single.
    a->setChecked(mode == PdfView::Single);
    layouts->addAction(a);
  }
  bar->addSeparator();

  viewAction(":/icons/rotate-ccw.svg", QString(), [](PdfView* v) { v->rotateCounterClockwise(); })
      ->setToolTip(L("Повернуть влево", "Rotate left"));
  viewAction(":/icons/rotate-cw.svg", QString(), [](PdfView* v) { v->rotateClockwise(); })
      ->setToolTip(L("Повернуть вправо", "Rotate right"));
  bar->addSeparator();

  auto* pageLabel = new QLabel(L("Стр.", "Pg."), this);
  pageLabel->setObjectName(QStringLiteral("muted"));
  bar->addWidget(pageLabel);
  pageSpin = new QSpinBox(this);
  // An empty range until a document sets it. The handler ignores 0, so with no document the box
  // navigates nowhere.
  pageSpin->setRange(0, 0);
  pageSpin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  // openFileAs blocks this box's signals while it copies the view's page in, so that sync does not
  // call goToPage back.
  connect(pageSpin, &QSpinBox::valueChanged, this, [this](int v) {
    if (PdfView* view = currentView(); view && v > 0) view->goToPage(v);
  });
  bar->addWidget(pageSpin);
  pageTotal = new QLabel(QStringLiteral("/ 0"), this);
  pageTotal->setObjectName(QStringLiteral("pageTotal"));
  bar->addWidget(pageTotal);
  bar->addSeparator();

  toolGroup = new QActionGroup(this);
  toolGroup->setExclusive(true);
  for (const ToolEntry& t : kTools) {
    auto* a = t.icon ? new QAction(QIcon(QString::fromLatin1(t.icon)), QString(), this)
                     : new QAction(QString::fromUtf8(t.symbol), this);
    a->setCheckable(true);
    a->setProperty("mode", t.mode);
    a->setToolTip(L(t.ru, t.en));
    // The select tool is checked at start; applyModeToView, which every tool triggers, takes the
    // mode from the group.
    a->setChecked(t.mode == 0);
    toolGroup->addAction(a);
    connect(a, &QAction::triggered, this, &MainWindow::applyModeToView);
    bar->addAction(a);
    // The select tool stays available in every edition; the others join editionActions in toolbar
    // order, eraser last.
    if (t.mode != 0) editionActions.append(a);
  }

  // Returned by viewAction, so it joins the same list and deletes only in the current view.
  editionActions.append(viewAction(":/icons/trash.svg", L("Удалить выбранную (Del)", "Delete selected (Del)"),
                                   [](PdfView* v) { v->deleteSelected(); }));
  bar->addSeparator();

  auto* swatches = new QWidget(this);
  auto* row = new QHBoxLayout(swatches);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(4);
  // The four handlers share the list; exclusivity is their loop, not a button group.
  auto buttons = std::make_shared<QList<QToolButton*>>();
  for (const Swatch& s : kSwatches) {
    auto* b = new QToolButton(swatches);
    b->setCheckable(true);
    b->setFixedSize(22, 22);
    b->setToolTip(QString::fromUtf8(s.tooltip));
    b->setStyleSheet(QStringLiteral("QToolButton{background:#%1;border:2px solid transparent;"
                                    "border-radius:6px;}QToolButton:checked{border:2px solid #ffffff;}")
                         .arg(s.color, 6, 16, QLatin1Char('0')));
    // Yellow, the first swatch, is checked at start.
    b->setChecked(s.color == kSwatches[0].color);
    row->addWidget(b);
    buttons->append(b);
    const int color = s.color;
    // Capturing `b` lets the loop tell the clicked button from the others.
    connect(b, &QToolButton::clicked, this, [this, color, b, buttons] {
      // Kept on the window as well as the view, so the colour outlives the current tab.
      annotationColor = color;
      // Only the current view gets the colour here.
      if (PdfView* v = currentView()) {
        // The same colour goes to highlights and the pen, so the two never differ after a click.
        v->highlightColor = static_cast<uint32_t>(color);
        v->penColor = static_cast<uint32_t>(color);
      }
      for (QToolButton* other : *buttons) other->setChecked(other == b);
    });
  }
  // addWidget returns the action that wraps the widget; listing that action lets the edition hide
  // or disable the whole row at once.
  editionActions.append(bar->addWidget(swatches));

  auto* width = new QComboBox(this);
  width->setObjectName(QStringLiteral("strokeWidth"));
  width->setToolTip(L("Толщина линии", "Stroke width"));
  // The item's data is the width as an int, e.g. 4 for "4 pt".
  for (int w : kStrokeWidths) width->addItem(QStringLiteral("%1 pt").arg(w), w);
  width->setCurrentIndex(1);
  connect(width, &QComboBox::currentIndexChanged, this, [this, width](int) {
    // Only the current view takes the width; the int data reads as a double, e.g. 4 becomes 4.0.
    if (PdfView* v = currentView()) v->penWidth = width->currentData().toDouble();
  });
  editionActions.append(bar->addWidget(width));
}

}  // namespace quorvel::desktop
