/*
 * Turns the bookmark tree and the form-field table into request JSON, fills and extends them,
 * picks an export form from a path, gathers the page texts for the Word request, and words the
 * status of a text replacement. The widgets show pages 1-based and the JSON carries them 0-based:
 * cells are read through cellNumber and lowered by one, and outlines are loaded raised by one.
 * appendFormRow writes the table's five columns in the order formFieldsJson reads them back. A row
 * that does not parse is left out, and the other rows are still sent.
 */
#include "desktop/tools/ContentTools.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <limits>

#include "desktop/common/lang.h"

namespace quorvel::desktop {

qint64 cellNumber(const QString& text) {
  bool ok = false;
  // toInt fails on text such as "3a" or a number outside int, and the result then falls back to 0.
  const int v = text.toInt(&ok, 10);
  return ok ? v : 0;
}

namespace {

// Walks the children depth-first in tree order, recursing only into rows that have children. A
// page cell "3" becomes page 2.
QJsonArray bookmarksUnder(const QTreeWidgetItem* parent) {
  QJsonArray out;
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* row = parent->child(i);
    QJsonObject mark{{QStringLiteral("title"), row->text(0)},
                     {QStringLiteral("page"), cellNumber(row->text(1)) - 1}};
    if (row->childCount() > 0) mark.insert(QStringLiteral("children"), bookmarksUnder(row));
    out.append(mark);
  }
  return out;
}

QTreeWidgetItem* bookmarkRow(const QString& title, qint64 page) {
  auto* row = new QTreeWidgetItem({title, QString::number(page)});
  // Editable so that the user can change the title and the page cell in place.
  row->setFlags(row->flags() | Qt::ItemIsEditable);
  return row;
}

void loadUnder(QTreeWidget& tree, QTreeWidgetItem* parent, const std::vector<OutlineItem>& items) {
  for (const OutlineItem& item : items) {
    // Widened before adding one, so a page of INT_MAX does not overflow int.
    QTreeWidgetItem* row = bookmarkRow(QString::fromStdString(item.title), qint64(item.page) + 1);
    if (parent)
      parent->addChild(row);
    else
      tree.addTopLevelItem(row);
    // Each row's children are added under that row before the next sibling is added, so the tree
    // keeps the outline's order.
    loadUnder(tree, row, item.children);
  }
}

// A corner part: nullopt for a value no field can have; text that is no number reads as 0.
std::optional<double> coordinate(const QString& part) {
  bool ok = false;
  const double v = part.toDouble(&ok);
  // A non-finite value rejects the whole corner before `ok` is looked at. Text that fails to
  // convert reads as 0.
  if (!std::isfinite(v)) return std::nullopt;
  return ok ? v : 0.0;
}

std::optional<std::pair<double, double>> corner(const QString& cell) {
  // "72,540" gives {72, 540}. "72" or "1,2,3" gives nullopt because there are not exactly two
  // parts.
  const QStringList parts = cell.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  const std::optional<double> x = coordinate(parts[0]), y = coordinate(parts[1]);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

QString cell(const QTableWidget& table, int row, int column) {
  const QTableWidgetItem* item = table.item(row, column);
  // An empty cell has no item and reads as an empty string. In the name column this makes
  // formFieldJson drop the row.
  return item ? item->text() : QString();
}

}  // namespace

// The invisible root holds the top-level rows, so the same recursion serves the whole tree.
QJsonArray bookmarksJson(const QTreeWidget& tree) { return bookmarksUnder(tree.invisibleRootItem()); }

void loadBookmarks(QTreeWidget& tree, const std::vector<OutlineItem>& outline) {
  loadUnder(tree, nullptr, outline);
  tree.expandAll();
}

QTreeWidgetItem* addBookmarkRow(QTreeWidget& tree, int currentPage, bool child) {
  // A current page of 0 or less still shows page 1, which keeps the cell a valid 1-based page.
  QTreeWidgetItem* row = bookmarkRow(L("Новая закладка", "New bookmark"), std::max(1, currentPage));
  // With `child` set but no current row, `parent` is null and the row goes to the top level.
  QTreeWidgetItem* parent = child ? tree.currentItem() : nullptr;
  if (parent) {
    parent->addChild(row);
    parent->setExpanded(true);
  } else {
    tree.addTopLevelItem(row);
  }
  return row;
}

QString cornerText(double x, double y) {
  // The shortest form keeps a value such as 72.5 exact without trailing digits, so corner() reads
  // back the same number.
  return QStringLiteral("%1,%2").arg(QString::number(x, 'g', QLocale::FloatingPointShortest),
                                     QString::number(y, 'g', QLocale::FloatingPointShortest));
}

FormRow newFormRow(bool checkbox, int counter, int index, int refPage0, double pageHeight) {
  const double width = checkbox ? 16 : 220, height = checkbox ? 16 : 20;
  // Each new row sits 30 points below the one before it. With index 2 and pageHeight 792, y0 is
  // 792 - 120 - 60 = 612, and a text field gets the corners "72,612" and "292,632".
  const double x0 = 72, y0 = pageHeight - 120 - 30.0 * index;
  // The name joins the kind and the counter, e.g. "field3" or "check3". The page cell is refPage0
  // widened and raised to 1-based.
  return {QStringLiteral("%1%2").arg(checkbox ? QStringLiteral("check") : QStringLiteral("field")).arg(counter),
          checkbox ? QStringLiteral("checkbox") : QStringLiteral("text"), QString::number(qint64(refPage0) + 1),
          cornerText(x0, y0), cornerText(x0 + width, y0 + height)};
}

std::optional<QJsonObject> formFieldJson(const FormRow& row) {
  if (row.name.isEmpty()) return std::nullopt;
  const auto a = corner(row.corner0), b = corner(row.corner1);
  if (!a || !b) return std::nullopt;
  // The rect is the two corners in the order they are typed, x0, y0, x1, y1, with no reordering.
  return QJsonObject{{QStringLiteral("type"), row.type},
                     {QStringLiteral("name"), row.name},
                     {QStringLiteral("page"), cellNumber(row.page) - 1},
                     {QStringLiteral("rect"), QJsonArray{a->first, a->second, b->first, b->second}}};
}

QJsonArray formFieldsJson(const QTableWidget& table) {
  QJsonArray out;
  for (int r = 0; r < table.rowCount(); ++r) {
    // The columns are read in the order appendFormRow writes them: name, type, page, corner,
    // corner.
    const FormRow row{cell(table, r, 0), cell(table, r, 1), cell(table, r, 2), cell(table, r, 3), cell(table, r, 4)};
    if (const std::optional<QJsonObject> field = formFieldJson(row)) out.append(*field);
  }
  return out;
}

void appendFormRow(QTableWidget& table, const FormRow& row) {
  const int r = table.rowCount();
  table.insertRow(r);
  const QString cells[] = {row.name, row.type, row.page, row.corner0, row.corner1};
  for (int c = 0; c < 5; ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    // Only the type column is locked, so a field's kind stays the one its add button chose.
    if (c == 1) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table.setItem(r, c, item);
  }
}

ExportForm exportFormFor(const QString& path) {
  // Lowercasing makes the match case-insensitive, so "A.HTM" is Html.
  const QString lower = path.toLower();
  if (lower.endsWith(QLatin1String(".docx"))) return ExportForm::Docx;
  if (lower.endsWith(QLatin1String(".doc"))) return ExportForm::WordHtml;
  if (lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm"))) return ExportForm::Html;
  return ExportForm::Text;
}

QString docxTitle(const DocMetadata& meta) {
  // The title's byte length is passed explicitly, and simplified() folds newlines and runs of
  // whitespace into single spaces.
  return QString::fromUtf8(meta.title.data(), static_cast<qsizetype>(meta.title.size())).simplified();
}

QJsonArray docxPages(const IDocument& doc) {
  QJsonArray pages;
  for (int i = 0; i < doc.page_count(); ++i) {
    QJsonArray runs;
    for (const TextRun& run : doc.extract_text(i).runs) {
      const QString text = QString::fromStdString(run.text).trimmed();
      // Blank runs are dropped, but a page with no text still adds an empty array, so array
      // positions keep matching page indexes.
      if (!text.isEmpty()) runs.append(text);
    }
    pages.append(runs);
  }
  return pages;
}

QByteArray docxRequestBody(const QString& title, const QJsonArray& pages) {
  return QJsonDocument(QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("pages"), pages}})
      .toJson(QJsonDocument::Indented);
}

namespace {

// "12, 36" of the pages where `count` of a page is above 0, at most ten of them.
QString pagesWhere(const std::map<int, TextReplacement>& pages, const std::function<int(const TextReplacement&)>& count) {
  QStringList list;
  int more = 0;
  // The map iterates in ascending page order, so the list is sorted. With twelve matching pages,
  // pages 1 to 10 are listed and the rest collapse into " …".
  for (const auto& [page, r] : pages) {
    if (count(r) <= 0) continue;
    if (list.size() < 10) list << QString::number(qint64(page) + 1);
    else ++more;
  }
  QString out = list.join(QStringLiteral(", "));
  if (more > 0) out += QStringLiteral(" …");
  return out;
}

}  // namespace

QString replacementLeftText(const std::map<int, TextReplacement>& pages) {
  int left = 0;
  std::u32string missing;
  for (const auto& [page, r] : pages) {
    left += r.left();
    // Each missing character is kept once, in the order it is first met across the pages.
    for (char32_t c : r.missing)
      if (missing.find(c) == std::u32string::npos) missing.push_back(c);
  }
  if (left == 0) return {};
  QStringList parts;
  parts << L("оставлено: %1 (стр. %2)", "left: %1 (pages %2)").arg(left).arg(pagesWhere(pages, [](const TextReplacement& r) { return r.left(); }));
  QStringList glyphs;
  for (char32_t c : missing) glyphs << QStringLiteral("«%1»").arg(QString::fromUcs4(&c, 1));
  const struct {
    int TextReplacement::*count;
    QString text;
  } reasons[] = {
      {&TextReplacement::missing_glyphs,
       L("на стр. %1 нет глифов для: %2", "pages %1 have no glyphs for: %2").arg(QStringLiteral("%1"), glyphs.join(QStringLiteral(", ")))},
      {&TextReplacement::no_room, L("на стр. %1 замена не помещается в строке", "on pages %1 the replacement does not fit its line")},
      {&TextReplacement::not_editable, L("на стр. %1 текст нельзя переписать", "on pages %1 the text cannot be rewritten")},
      {&TextReplacement::not_read_back,
       L("на стр. %1 результат не прочитался как задумано", "on pages %1 the result did not read back as intended")},
      {&TextReplacement::in_fields, L("на стр. %1 текст в полях формы", "on pages %1 the text is in form fields")},
  };
  for (const auto& reason : reasons) {
    // Each reason reaches its own counter through the member pointer, and a reason with no pages
    // is left out.
    const QString where = pagesWhere(pages, [&](const TextReplacement& r) { return r.*(reason.count); });
    if (!where.isEmpty()) parts << reason.text.arg(where);
  }
  return parts.join(QStringLiteral("; "));
}

QString replacementStatus(const QString& find, const std::map<int, TextReplacement>& pages, const QString& outPath) {
  int replaced = 0, operators = 0;
  for (const auto& [page, r] : pages) {
    replaced += r.replaced;
    operators += r.operators;
  }
  const QString left = replacementLeftText(pages);
  // Nothing was replaced, so the message leads with that and appends what was left only if there
  // is something.
  if (replaced == 0)
    return L("Текст найден, но заменить его не удалось: «%1»", "The text was found but could not be replaced: «%1»").arg(find) +
           (left.isEmpty() ? QString() : QStringLiteral(" — ") + left);
  // On full success the count of replaced objects (`operators`) is reported. On partial success
  // the count of replacements is reported instead.
  if (left.isEmpty()) return L("Заменено объектов: %1 → %2", "Objects replaced: %1 → %2").arg(operators).arg(outPath);
  return L("Заменено не всё: заменено %1, %2 → %3", "Not everything was replaced: %1 replaced, %2 → %3")
      .arg(replaced)
      .arg(left, outPath);
}

}  // namespace quorvel::desktop
