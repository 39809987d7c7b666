/*
 * Builds the search toolbar and keeps the window's search state. runSearch drops any earlier
 * search, connects to the current view's batch and finish signals, and starts a search capped at
 * kMaxHits. Hits then arrive in batches through takeSearchHits, which appends and highlights them,
 * and endSearch records whether the result is partial. nextMatch and prevMatch step round the
 * collected hits while the field still holds the searched text, and otherwise start afresh.
 * searchedView, searchedText, matches, activeMatch and searchPartial are shared state that
 * dropSearch resets and updateSearchLabel reads after every change.
 */
#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolBar>

#include "desktop/window/MainWindow.h"
#include "desktop/viewer/PdfView.h"
#include "desktop/common/lang.h"

namespace quorvel::desktop {

namespace {

// More hits than anyone steps through; the cap also bounds the time a one-letter query takes.
constexpr size_t kMaxHits = 5000;

}  // namespace

// Fills searchEdit, the three toggles and searchLabel; the other methods test these members for
// null, so a call made before this one changes nothing on screen.
void MainWindow::buildSearchBar() {
  // A row of its own: beside the main toolbar, at the window's starting width, the whole bar
  // would sit behind the main toolbar's overflow arrow.
  addToolBarBreak(Qt::TopToolBarArea);
  QToolBar* bar = addToolBar(QStringLiteral("Поиск"));
  bar->setMovable(false);
  bar->setIconSize(QSize(18, 18));

  searchEdit = new QLineEdit(this);
  searchEdit->setObjectName(QStringLiteral("searchEdit"));
  searchEdit->setPlaceholderText(L("Поиск в документе…", "Search in document…"));
  searchEdit->setClearButtonEnabled(true);
  searchEdit->setMinimumWidth(340);
  searchEdit->setMaximumWidth(460);
  searchEdit->addAction(QIcon(QStringLiteral(":/icons/search.svg")), QLineEdit::LeadingPosition);
  // Enter steps forward, which also starts a search when the field's text differs from the last
  // searched text.
  connect(searchEdit, &QLineEdit::returnPressed, this, &MainWindow::nextMatch);
  // Typing never searches; only emptying the field drops the hits at once.
  connect(searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!text.isEmpty()) return;
    dropSearch();
    if (PdfView* v = currentView()) v->clearHighlights();
    updateSearchLabel();
  });
  bar->addWidget(searchEdit);

  // Each entry's member pointer receives its new action, filling caseToggle, wordToggle and
  // regexToggle in the listed order.
  const struct {
    const char* text;
    const char* tooltip;
    QAction** member;
  } kToggles[] = {{"Aa", "Учитывать регистр", &caseToggle},
                  {"W", "Слово целиком", &wordToggle},
                  {".*", "Регулярное выражение", &regexToggle}};
  for (const auto& t : kToggles) {
    auto* a = new QAction(QString::fromLatin1(t.text), this);
    a->setCheckable(true);
    a->setToolTip(QString::fromUtf8(t.tooltip));
    bar->addAction(a);
    if (QWidget* button = bar->widgetForAction(a)) button->setObjectName(QStringLiteral("searchToggle"));
    // Any toggle reruns the search at once with the field's current text; with an empty field
    // runSearch only clears the view's highlights.
    connect(a, &QAction::toggled, this, [this](bool) { runSearch(); });
    *t.member = a;
  }
  bar->addSeparator();

  auto* prev = new QAction(QIcon(QStringLiteral(":/icons/chevron-up.svg")), QString(), this);
  prev->setToolTip(QStringLiteral("Предыдущее (Shift+Enter)"));
  connect(prev, &QAction::triggered, this, &MainWindow::prevMatch);
  bar->addAction(prev);
  auto* next = new QAction(QIcon(QStringLiteral(":/icons/chevron-down.svg")), QString(), this);
  next->setToolTip(QStringLiteral("Следующее (Enter)"));
  connect(next, &QAction::triggered, this, &MainWindow::nextMatch);
  bar->addAction(next);

  searchLabel = new QLabel(this);
  searchLabel->setObjectName(QStringLiteral("searchLabel"));
  searchLabel->setMinimumWidth(80);
  bar->addWidget(searchLabel);
  updateSearchLabel();
  bar->addSeparator();

  // The field's text as it stands: the search itself decides what a blank query means.
  auto* semantic = new QAction(QStringLiteral("✨ По смыслу"), this);
  semantic->setToolTip(QStringLiteral("Найти релевантные страницы (AI-поиск)"));
  connect(semantic, &QAction::triggered, this, [this] { semanticSearch(searchEdit->text()); });
  bar->addAction(semantic);

  // Selecting the whole text lets new typing replace the old query.
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  find->setContext(Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    searchEdit->setFocus(Qt::ShortcutFocusReason);
    searchEdit->selectAll();
  });
  // Under WindowShortcut the field as parent only ties the shortcut's life to it; Shift+Return
  // steps back anywhere in the active window.
  auto* back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), searchEdit);
  back->setContext(Qt::WindowShortcut);
  connect(back, &QShortcut::activated, this, &MainWindow::prevMatch);
}

// Disconnecting both signals keeps later batches from the old view out of matches; activeMatch -1
// means no hit is active.
void MainWindow::dropSearch() {
  if (searchedView) {
    searchedView->stopSearch();
    disconnect(searchedView, &PdfView::searchHitsFound, this, &MainWindow::takeSearchHits);
    disconnect(searchedView, &PdfView::searchFinished, this, &MainWindow::endSearch);
  }
  searchedView = nullptr;
  searchedText.clear();
  searchPartial = false;
  matches.clear();
  activeMatch = -1;
}

// The view is connected before startSearch, so a batch emitted during that call still reaches
// takeSearchHits.
void MainWindow::runSearch() {
  PdfView* view = currentView();
  dropSearch();
  const QString text = searchEdit ? searchEdit->text() : QString();
  // Set even when empty or when there is no view, so stepsThroughHits compares against what was
  // last asked for.
  searchedText = text;
  if (view && view->doc && !text.isEmpty()) {
    search::Options options;
    options.case_sensitive = caseToggle && caseToggle->isChecked();
    options.whole_word = wordToggle && wordToggle->isChecked();
    options.regex = regexToggle && regexToggle->isChecked();
    view->clearHighlights();
    searchedView = view;
    connect(view, &PdfView::searchHitsFound, this, &MainWindow::takeSearchHits);
    connect(view, &PdfView::searchFinished, this, &MainWindow::endSearch);
    view->startSearch(text, options, kMaxHits);
  } else if (view) {
    view->clearHighlights();
  }
  updateSearchLabel();
}

// Ignores batches from any view but the searched one. The first non-empty batch makes hit 0
// active; later batches only append, keeping the user's place.
void MainWindow::takeSearchHits(const std::vector<search::DocMatch>& hits) {
  PdfView* view = searchedView;
  if (!view || sender() != view) return;
  const bool first = matches.empty();
  matches.insert(matches.end(), hits.begin(), hits.end());
  view->appendHighlights(hits);
  if (first && !matches.empty()) {
    activeMatch = 0;
    view->setActiveMatch(0);
  }
  updateSearchLabel();
}

// A partial end makes the count a lower bound, shown with "+", and suppresses the "no matches"
// text.
void MainWindow::endSearch(bool partial) {
  if (!searchedView || sender() != searchedView) return;
  searchPartial = partial;
  updateSearchLabel();
}

namespace {

// Steps go through the hits of the text the field holds, also while more are on their way;
// another text, or one that found nothing, is searched afresh.
bool stepsThroughHits(const QLineEdit* field, const QString& searched, bool haveHits, const PdfView* searching) {
  const QString text = field ? field->text() : QString();
  // Example: field and searched text both "abc", no hits yet, search running: true, so Enter waits
  // instead of restarting; once finished with no hits, false, and Enter searches again.
  return text == searched && (haveHits || (searching && searching->searchRunning()));
}

}  // namespace

void MainWindow::nextMatch() {
  if (!stepsThroughHits(searchEdit, searchedText, !matches.empty(), searchedView)) {
    runSearch();
    return;
  }
  // Reached while a search runs but has found nothing yet; there is nothing to step to.
  if (matches.empty()) return;
  const int n = static_cast<int>(matches.size());
  // Wraps: with 5 hits, index 4 steps to 0.
  activeMatch = (activeMatch + 1) % n;
  if (PdfView* v = currentView()) v->setActiveMatch(activeMatch);
  updateSearchLabel();
}

void MainWindow::prevMatch() {
  if (!stepsThroughHits(searchEdit, searchedText, !matches.empty(), searchedView)) {
    runSearch();
    return;
  }
  if (matches.empty()) return;
  const int n = static_cast<int>(matches.size());
  // Adding n first keeps the index non-negative: with 5 hits, (0 + 5 − 1) % 5 = 4.
  activeMatch = (activeMatch + n - 1) % n;
  if (PdfView* v = currentView()) v->setActiveMatch(activeMatch);
  updateSearchLabel();
}

// Checks in order: hits, then a running search, then "no matches" only for a non-empty, complete
// search; anything else clears the label. Example: active index 2 of 120 with a partial result
// reads "3 / 120+".
void MainWindow::updateSearchLabel() {
  if (!searchLabel) return;
  if (!matches.empty()) {
    // A count with "+" is the least there is: the cap was reached, or an edit ended the search.
    searchLabel->setText(QStringLiteral("%1 / %2%3")
                             .arg(activeMatch + 1)
                             .arg(matches.size())
                             .arg(searchPartial ? QStringLiteral("+") : QString()));
  } else if (searchedView && searchedView->searchRunning()) {
    searchLabel->setText(QStringLiteral("поиск…"));
  } else if (searchEdit && !searchEdit->text().isEmpty() && !searchPartial) {
    searchLabel->setText(QStringLiteral("нет совпадений"));
  } else {
    searchLabel->clear();
  }
}

// Clearing a non-empty field also fires textChanged, whose handler drops the search again and
// clears the current view's highlights.
void MainWindow::resetSearch() {
  dropSearch();
  if (searchEdit) searchEdit->clear();
  updateSearchLabel();
}

// setText triggers no search by itself (the text handler acts only on empty text); runSearch
// always searches anew, even for the previous query.
void MainWindow::findText(const QString& query) {
  if (!searchEdit) return;
  searchEdit->setText(query);
  runSearch();
}

}  // namespace quorvel::desktop
