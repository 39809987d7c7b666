// The annotation and recent-documents stores against real database files.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>
#include <QDir>
#include <sys/stat.h>

#include <memory>

#include "desktop/stores/AnnotationStore.h"
#include "desktop/stores/RecentsStore.h"
#include "support_db.h"
#include "common/time_bound.h"

using quorvel::annot::Annotation;
using quorvel::annot::AnnotType;
using quorvel::desktop::AnnotationStore;
using quorvel::desktop::RecentEntry;
using quorvel::desktop::RecentsStore;
using quorvel::test::SqlFile;
using quorvel::test::sqlite3Cli;

namespace {

// Builds a Note annotation with only id, page and text set; every other field keeps Annotation's
// defaults.
Annotation note(const std::string& id, int page, const std::string& text = {}) {
  Annotation a;
  a.id = id;
  a.page = page;
  a.type = AnnotType::Note;
  a.text = text;
  return a;
}

// Ids in the order load returns them, so one QCOMPARE checks both which rows exist and their
// order.
QStringList ids(const std::vector<Annotation>& list) {
  QStringList out;
  for (const Annotation& a : list) out << QString::fromStdString(a.id);
  return out;
}

// Paths in the order list returns them.
QStringList paths(const std::vector<RecentEntry>& list) {
  QStringList out;
  for (const RecentEntry& e : list) out << e.path;
  return out;
}

// The schema that databases written before the width and opacity columns have.
const char* kOldSchema =
    "CREATE TABLE annotations (  id TEXT NOT NULL, doc_hash TEXT NOT NULL, page INTEGER NOT "
    "NULL,  type TEXT NOT NULL, color INTEGER NOT NULL,  x0 REAL, y0 REAL, x1 REAL, y1 REAL,  "
    "path TEXT, body TEXT,  PRIMARY KEY(doc_hash, id));\n";

}  // namespace

// One object serves every test function, so the temporary directory and the file counter in init
// live across them. Qt runs init before each function and each data row, and init gives each its
// own database file.
class StoresTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  // Path of the current test's database file, set anew by init.
  QString db;

 private slots:
  void init() {
    // A store that leaves a connection in use, or runs a statement on a closed one, says so
    // through a Qt warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // The directory is made once with the object; without it no test has a place for its files.
    QVERIFY(dir.isValid());
    static int n = 0;
    // The counter only grows, so no test opens a file an earlier one left behind: the first gets
    // quorvel-1.db, the next quorvel-2.db.
    db = dir.filePath(QStringLiteral("quorvel-%1.db").arg(++n));
  }

  // Kept first: the counters start with the process.
  void connectionNamesCountPerClass() {
    {
      // Each class numbers its own connections: the two AnnotationStores get -1 and -2, while the
      // RecentsStore between them still gets -1.
      AnnotationStore a1(db);
      RecentsStore r1(db);
      AnnotationStore a2(db);
      QVERIFY(a1.isOpen() && r1.isOpen() && a2.isOpen());
      const QStringList names = QSqlDatabase::connectionNames();
      // The joined names are printed when the check fails, to show which names were made.
      QVERIFY2(names.contains(QStringLiteral("quorvel-annot-1")), qPrintable(names.join(',')));
      QVERIFY(names.contains(QStringLiteral("quorvel-recents-1")));
      QVERIFY(names.contains(QStringLiteral("quorvel-annot-2")));
    }
    // Leaving the scope destroyed all three stores; each must have removed its connection, or the
    // list would still hold it here.
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    // The counter does not go back after a store closes: this RecentsStore is numbered 2.
    RecentsStore r2(db);
    QVERIFY(QSqlDatabase::connectionNames().contains(QStringLiteral("quorvel-recents-2")));
  }

  void freshFileGetsBothTablesOnce() {
    {
      // Both stores open the same new file; each must create only its own table and leave the
      // other's as it finds it.
      AnnotationStore a(db);
      RecentsStore r(db);
      QVERIFY(a.isOpen() && r.isOpen());
    }
    // Opened only after both stores closed, so it sees what was committed to the file.
    SqlFile f(db);
    // Kept to show at the end that opening the file again changes no table or index.
    const QList<QStringList> schemaBefore =
        f.rows(QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name"));
    // name, declared type, NOT NULL, default, position in the primary key
    const QList<QStringList> expected = {
        {"id", "TEXT", "1", "<null>", "2"},       {"doc_hash", "TEXT", "1", "<null>", "1"},
        {"page", "INTEGER", "1", "<null>", "0"},  {"type", "TEXT", "1", "<null>", "0"},
        {"color", "INTEGER", "1", "<null>", "0"}, {"x0", "REAL", "0", "<null>", "0"},
        {"y0", "REAL", "0", "<null>", "0"},       {"x1", "REAL", "0", "<null>", "0"},
        {"y1", "REAL", "0", "<null>", "0"},       {"path", "TEXT", "0", "<null>", "0"},
        {"body", "TEXT", "0", "<null>", "0"},     {"width", "REAL", "0", "1.0", "0"},
        {"opacity", "INTEGER", "0", "255", "0"},
    };
    // The pk column gives the place in PRIMARY KEY(doc_hash, id): doc_hash 1, id 2, every other
    // column 0. Width and opacity carry the defaults 1.0 and 255.
    QCOMPARE(f.rows(QStringLiteral(
                 "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('annotations')")),
             expected);
    // path alone is the primary key, which is what lets recents keep one row per path.
    const QList<QStringList> recents = {{"path", "TEXT", "0", "1"},
                                        {"title", "TEXT", "0", "0"},
                                        {"opened", "INTEGER", "0", "0"}};
    QCOMPARE(f.rows(QStringLiteral(
                 "SELECT name, type, \"notnull\", pk FROM pragma_table_info('recent_documents')")),
             recents);
    // Other programs read the file: the statements stored with the tables stay these.
    QCOMPARE(f.one(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='annotations'")),
             QStringLiteral("CREATE TABLE annotations (  id TEXT NOT NULL, doc_hash TEXT NOT "
                            "NULL, page INTEGER NOT NULL,  type TEXT NOT NULL, color INTEGER NOT "
                            "NULL,  x0 REAL, y0 REAL, x1 REAL, y1 REAL,  path TEXT, body TEXT,  "
                            "width REAL DEFAULT 1.0, opacity INTEGER DEFAULT 255,  "
                            "PRIMARY KEY(doc_hash, id))"));
    // The journal mode is kept in the file, so a fresh connection still reads wal;
    // twoStoresShareTheFileWithAReaderOpen depends on it.
    QCOMPARE(f.one(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));

    { AnnotationStore again(db); RecentsStore againToo(db); }
    // The second pair of stores must find both tables in place and change nothing.
    QCOMPARE(f.rows(QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name")),
             schemaBefore);
  }

  void olderSchemaGainsWidthAndOpacity() {
    // Writes a file in the schema without width and opacity, through sqlite3Cli rather than a
    // store: an ink row with a two-point path and Cyrillic body, and a rectangle row.
    const QString made = sqlite3Cli(db, QString::fromLatin1(kOldSchema) + QStringLiteral(
        "INSERT INTO annotations VALUES ('old-1','k',2,'ink',255,NULL,NULL,NULL,NULL,"
        "'1.000,2.000;3.000,4.000','Старая');\n"
        "INSERT INTO annotations VALUES ('old-2','k',0,'rectangle',16711680,10,20,30,40,'','');\n"));
    // The tool's output comes back as text; a leading "error:" means the script failed.
    QVERIFY2(!made.startsWith(QStringLiteral("error:")), qPrintable(made));
    for (int round = 0; round < 2; ++round) {  // the second open must find nothing to do
      // The first round adds the columns; the second must open the already changed file as it is.
      AnnotationStore s(db);
      QVERIFY(s.isOpen());
      const std::vector<Annotation> got = s.load(QStringLiteral("k"));
      // Load orders by page: old-2 on page 0 comes before old-1 on page 2.
      QCOMPARE(ids(got), (QStringList{"old-2", "old-1"}));
      // Old rows read the new columns' defaults, width 1.0 and opacity 255.
      QCOMPARE(got[1].width, 1.0);
      QCOMPARE(int(got[1].opacity), 255);
      QCOMPARE(got[1].type, AnnotType::Ink);
      // The stored path '1.000,2.000;3.000,4.000' is read back as two points.
      QCOMPARE(got[1].points.size(), size_t(2));
      QCOMPARE(got[1].text, std::string("Старая"));
      QCOMPARE(got[0].x1, 30.0);
      // The stored color 16711680 is 0xFF0000.
      QCOMPARE(got[0].color, 0xFF0000u);
      Annotation wide = note("new", 0);
      wide.width = 4.5;
      wide.opacity = 40;
      // Key "n" in both rounds: the second add replaces the first round's row with the same id, so
      // one row remains and its width is 4.5.
      QVERIFY(s.add(QStringLiteral("n"), wide));
      QCOMPARE(s.load(QStringLiteral("n"))[0].width, 4.5);
    }
    SqlFile f(db);
    // Each column appears once, so the second round did not add them again.
    QCOMPARE(f.rows(QStringLiteral("SELECT name FROM pragma_table_info('annotations') "
                                   "WHERE name IN ('width','opacity')")),
             (QList<QStringList>{{"width"}, {"opacity"}}));
  }

  void addReplacesSameKeyAndIdInPlace() {
    AnnotationStore s(db);
    const QString key = QStringLiteral("doc");
    // "a" is written first, with text, then "b" and "c".
    QVERIFY(s.add(key, note("a", 0, "first")));
    QVERIFY(s.add(key, note("b", 0)));
    QVERIFY(s.add(key, note("c", 0)));
    Annotation second;
    second.id = "a";
    second.page = 0;
    second.type = AnnotType::Rectangle;
    second.color = 0x00FF00;
    second.x0 = 1;
    second.y1 = 9;
    second.width = 3;
    second.opacity = 7;
    // Same key and id as the first add: the whole row is replaced, not merged.
    QVERIFY(s.add(key, second));
    // Load orders by insertion within a page, so a replace done by deleting and inserting again
    // would list "a" last, as remove and add do in loadOrdersByPageThenInsertion.
    const std::vector<Annotation> got = s.load(key);
    // One row for "a", holding only the second version, still before "b" and "c".
    QCOMPARE(ids(got), (QStringList{"a", "b", "c"}));
    QCOMPARE(got[0].type, AnnotType::Rectangle);
    // The first version's text is not kept: the second sets none, so the row holds an empty text.
    QCOMPARE(got[0].text, std::string());
    QCOMPARE(got[0].color, 0x00FF00u);
    QCOMPARE(got[0].y1, 9.0);
    QCOMPARE(got[0].width, 3.0);
    QCOMPARE(int(got[0].opacity), 7);
  }

  // An import writes its annotations at once: one transaction, a replaced id keeping its
  // place, every field as a single add writes it, and far less than a second for 10,000.
  void addAllWritesManyInOneTransaction() {
    AnnotationStore s(db);
    const QString key = QStringLiteral("doc");
    // "first" exists before the import; the ink entry at the end of many has the same id and must
    // replace it in place.
    QVERIFY(s.add(key, note("first", 0, "old")));
    std::vector<Annotation> many;
    // 10,000 new notes on page 0, each with Cyrillic text.
    for (int i = 0; i < 10000; ++i) many.push_back(note("n" + std::to_string(i), 0, "текст"));
    Annotation ink;
    ink.id = "first";
    ink.type = AnnotType::Ink;
    ink.color = 0x123456;
    ink.points = {{1.5, 2}, {3, 4.25}};
    ink.text = "новый";
    ink.width = 2.5;
    ink.opacity = 9;
    many.push_back(ink);
    // Inserts 10,000 new rows and replaces "first", leaving 10,001 rows under the key.
    QVERIFY(s.addAll(key, many));
    // One commit for them all: a row costs a fraction of what a row added alone costs, with a
    // commit of its own (the same store, file and machine, taken in turns; new rows each time).
    int round = 0;
    // ANDed with every result, so one failed add in any round still fails the check below.
    bool added = true;
    // The first lambda adds 50 rows, one add call each; the second writes all 10,001 rows with a
    // single addAll.
    const double cost = quorvel::test::cost_ratio(
        [&] {
          for (int i = 0; i < 50; ++i)
            added = s.add(QStringLiteral("alone-%1").arg(round), note("a" + std::to_string(i), 0)) && added;
        },
        [&] { added = s.addAll(QStringLiteral("timed-%1").arg(round++), many) && added; }, 50);
    QVERIFY(added);
    // 10,001 rows against 50: at a quarter of the cost per row, 50 times as long.
    QVERIFY2(cost < 50, qPrintable(QString::number(cost)));
    const std::vector<Annotation> got = s.load(key);
    // One existing row plus 10,000 new ones; the replaced "first" is not counted twice.
    QCOMPARE(got.size(), size_t(10001));
    // Still first: it was inserted before every n-row, and the replace kept its place.
    QCOMPARE(got[0].id, std::string("first"));
    QCOMPARE(got[0].type, AnnotType::Ink);
    QCOMPARE(got[0].color, 0x123456u);
    QCOMPARE(got[0].points.size(), size_t(2));
    // 4.25 comes back exactly after the path's trip through text.
    QCOMPARE(got[0].points[1].y, 4.25);
    QCOMPARE(got[0].text, std::string("новый"));
    QCOMPARE(got[0].width, 2.5);
    QCOMPARE(int(got[0].opacity), 9);
    // The last new note sits last, in insertion order.
    QCOMPARE(got[10000].id, std::string("n9999"));
    QCOMPARE(got[10000].text, std::string("текст"));
    // An empty list writes nothing and still reports success.
    QVERIFY(s.addAll(key, {}));
    // A store whose folder does not exist is closed, and addAll on it reports failure.
    QVERIFY(!AnnotationStore(dir.filePath(QStringLiteral("no/such/folder/x.db"))).addAll(key, many));
  }

  void loadOrdersByPageThenInsertion() {
    AnnotationStore s(db);
    const QString key = QStringLiteral("doc");
    // Ids chosen so that neither id order nor the primary key's index order is the answer.
    for (const auto& [id, page] : std::vector<std::pair<std::string, int>>{
             {"m", 3}, {"z", 1}, {"b", 1}, {"y", 0}, {"a", 3}, {"c", 1}}) {
      // Pages: y on 0; z, b, c on 1; m, a on 3.
      QVERIFY(s.add(key, note(id, page)));
    }
    QVERIFY(s.remove(key, QStringLiteral("b")));
    QVERIFY(s.add(key, note("b", 1)));  // removed and added again: now the newest of page 1
    // Page 0: y; page 1 in insertion order z, c, then b as added again; page 3: m, a.
    QCOMPARE(ids(s.load(key)), (QStringList{"y", "z", "c", "b", "m", "a"}));
  }

  void removeIsTrueUnlessTheStatementCannotRun() {
    AnnotationStore s(db);
    const QString key = QStringLiteral("doc");
    QVERIFY(s.add(key, note("keep", 0)));
    QVERIFY(s.add(key, note("drop", 0)));
    // A missing id is not an error: the delete just matches no row.
    QVERIFY(s.remove(key, QStringLiteral("absent")));
    // Another key's row with the same id is not touched; the load below still shows "keep".
    QVERIFY(s.remove(QStringLiteral("other-doc"), QStringLiteral("keep")));
    QVERIFY(s.remove(key, QStringLiteral("drop")));
    QCOMPARE(ids(s.load(key)), QStringList{"keep"});

    // The folder does not exist, so the store is closed and its statements cannot run.
    AnnotationStore closed(dir.filePath(QStringLiteral("no/such/folder/x.db")));
    QVERIFY(!closed.remove(key, QStringLiteral("keep")));
  }

  void fieldsRoundTrip() {
    AnnotationStore s(db);
    const QString key = QStringLiteral("doc");
    Annotation ink;
    ink.id = "ink-1";
    ink.page = 7;
    ink.type = AnnotType::Ink;
    ink.color = 0x123456;
    // The stored path keeps three decimals: 1.23456 becomes 1.235, -3.14159 becomes -3.142, 1e6 +
    // 0.0006 becomes 1000000.001.
    ink.points = {{1.23456, -3.14159}, {2.0004, 1e6 + 0.0006}, {-0.5, 0}};
    // Quotes, a semicolon and comment marks must reach the file as text, not as SQL.
    ink.text = "Заметка ✓ \"quoted\" ';--";
    ink.width = 2.5;
    ink.opacity = 128;
    QVERIFY(s.add(key, ink));
    // mark sets no type, color or page, so Annotation's defaults are what reach the file.
    Annotation mark;
    mark.id = "";  // an empty id is a value like any other
    mark.x0 = 10.25;
    mark.y0 = -20.5;
    mark.x1 = 30;
    mark.y1 = 40.125;
    QVERIFY(s.add(key, mark));

    SqlFile f(db);
    // Rowid order is write order. Color 0x123456 is stored as 1193046, the default color as
    // 16771899 (0xFFEB3B), and an empty path as text, not NULL.
    QCOMPARE(f.rows(QStringLiteral(
                 "SELECT id, typeof(id), type, color, path, typeof(path), body FROM annotations "
                 "ORDER BY rowid")),
             (QList<QStringList>{
                 {"ink-1", "text", "ink", "1193046", "1.235,-3.142;2.000,1000000.001;-0.500,0.000",
                  "text", QString::fromUtf8("Заметка ✓ \"quoted\" ';--")},
                 {"", "text", "highlight", "16771899", "", "text", ""}}));

    // The mark, on its default page, sorts before the ink on page 7.
    const std::vector<Annotation> got = s.load(key);
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(got[0].id, std::string(""));
    QCOMPARE(got[0].type, AnnotType::Highlight);
    QVERIFY(got[0].points.empty());
    QCOMPARE(got[0].x0, 10.25);
    QCOMPARE(got[0].y0, -20.5);
    QCOMPARE(got[0].y1, 40.125);
    QCOMPARE(got[0].color, 0xFFEB3Bu);
    const Annotation& back = got[1];
    QCOMPARE(back.page, 7);
    QCOMPARE(back.type, AnnotType::Ink);
    QCOMPARE(back.color, 0x123456u);
    QCOMPARE(back.points.size(), size_t(3));
    // Values come back as stored: 1.23456 reads as 1.235.
    QCOMPARE(back.points[0].x, 1.235);
    QCOMPARE(back.points[0].y, -3.142);
    QCOMPARE(back.points[1].y, 1000000.001);
    QCOMPARE(back.text, ink.text);
    QCOMPARE(back.width, 2.5);
    QCOMPARE(int(back.opacity), 128);

    // Every type travels by its name.
    for (int t = 0; t <= 10; ++t) {
      Annotation a;
      a.id = "t" + std::to_string(t);
      // Each value 0 to 10 is cast to AnnotType, 11 types in all.
      a.type = static_cast<AnnotType>(t);
      QVERIFY(s.add(QStringLiteral("types"), a));
    }
    const std::vector<Annotation> typed = s.load(QStringLiteral("types"));
    QCOMPARE(typed.size(), size_t(11));
    // All share one page, so load gives insertion order and index t holds type t.
    for (int t = 0; t <= 10; ++t) QCOMPARE(int(typed[t].type), t);
    // The stored names in enum order 0 to 10: highlight is 0, arrow 9, freetext 10.
    QCOMPARE(f.one(QStringLiteral("SELECT group_concat(type, ',') FROM (SELECT type FROM "
                                  "annotations WHERE doc_hash='types' ORDER BY rowid)")),
             QStringLiteral("highlight,ink,note,underline,strikeout,squiggly,rectangle,ellipse,"
                            "line,arrow,freetext"));
  }

  // Each row names raw SQL values written past the store, and what load must make of them.
  void rowsFromOtherWritersLoadWithDefaults_data() {
    QTest::addColumn<QString>("values");  // type, x0, path, body, width, opacity
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("x0");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("body");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("opacity");
    // Names are matched exactly: 'Ink' is not 'ink', and an unknown name loads as type 0,
    // highlight, while the other fields still load.
    QTest::newRow("unknown type") << "'Ink', 5, '1,2', 'b', 2.0, 10" << 0 << 5.0 << 1 << "b" << 2.0 << 10;
    QTest::newRow("empty type") << "'', 5, '', '', 2.0, 10" << 0 << 5.0 << 0 << "" << 2.0 << 10;
    // NULLs load as defaults: x0 0, no points, empty text, width 1.0, opacity 255; 'arrow' is type
    // 9.
    QTest::newRow("all NULL") << "'arrow', NULL, NULL, NULL, NULL, NULL" << 9 << 0.0 << 0 << "" << 1.0 << 255;
    // Opacity keeps its low byte: 511 gives 255, and 256 in the next row gives 0.
    QTest::newRow("opacity beyond a byte") << "'note', 0, '', '', 1.5, 511" << 2 << 0.0 << 0 << "" << 1.5 << 255;
    QTest::newRow("opacity 256") << "'note', 0, '', '', 1.5, 256" << 2 << 0.0 << 0 << "" << 1.5 << 0;
    // The irregular path still yields two points rather than failing the row.
    QTest::newRow("odd path") << "'ink', 0, '7;8,9;;x,y', '', 1, 1" << 1 << 0.0 << 2 << "" << 1.0 << 1;
  }
  void rowsFromOtherWritersLoadWithDefaults() {
    QFETCH(QString, values);
    { AnnotationStore create(db); }
    SqlFile f(db);
    // The values are spliced in as SQL text, so NULL and quoted strings arrive as written.
    QVERIFY(f.exec(QStringLiteral("INSERT INTO annotations (id,doc_hash,page,color,type,x0,path,"
                                  "body,width,opacity) VALUES ('r','k',0,16771899,") +
                   values + QLatin1Char(')')));
    // Opened after the outside write, so the row is read from the file.
    AnnotationStore s(db);
    const std::vector<Annotation> got = s.load(QStringLiteral("k"));
    QCOMPARE(got.size(), size_t(1));
    QTEST(int(got[0].type), "type");
    QTEST(got[0].x0, "x0");
    QTEST(int(got[0].points.size()), "points");
    QTEST(QString::fromStdString(got[0].text), "body");
    QTEST(got[0].width, "width");
    QTEST(int(got[0].opacity), "opacity");
  }

  void documentKeysNeverMix() {
    AnnotationStore s(db);
    // The same id under keys "A" and "B": the primary key is the pair, so both rows exist.
    QVERIFY(s.add(QStringLiteral("A"), note("same", 0, "in A")));
    QVERIFY(s.add(QStringLiteral("B"), note("same", 1, "in B")));
    QVERIFY(s.add(QStringLiteral("B"), note("only-b", 0)));
    QVERIFY(s.add(QStringLiteral("a"), note("lower", 0)));  // keys are compared exactly
    QCOMPARE(ids(s.load(QStringLiteral("A"))), QStringList{"same"});
    QCOMPARE(s.load(QStringLiteral("A"))[0].text, std::string("in A"));
    // In B, only-b on page 0 comes before same on page 1.
    QCOMPARE(ids(s.load(QStringLiteral("B"))), (QStringList{"only-b", "same"}));
    QVERIFY(s.load(QStringLiteral("C")).empty());
    // An empty key matches nothing.
    QVERIFY(s.load(QString()).empty());
    // Removing "same" from A leaves B's "same".
    QVERIFY(s.remove(QStringLiteral("A"), QStringLiteral("same")));
    QCOMPARE(ids(s.load(QStringLiteral("B"))), (QStringList{"only-b", "same"}));
  }

  void recentsNewestFirstOnePerPath() {
    RecentsStore r(db);
    // before and after bracket every add, in seconds, so the stored opened time can be checked.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(r.add(QStringLiteral("/d/a.pdf"), QStringLiteral("A")));
    QVERIFY(r.add(QStringLiteral("/d/b.pdf"), QString()));
    QVERIFY(r.add(QStringLiteral("/d/c.pdf"), QStringLiteral("C")));
    // Adding a known path again replaces its title and time; the path keeps a single row.
    QVERIFY(r.add(QStringLiteral("/d/a.pdf"), QStringLiteral("A again")));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // All within a second or so: the later add still comes first.
    const std::vector<RecentEntry> all = r.list(-1);
    // a.pdf first as written last; c before b by write order, as all share about the same second.
    QCOMPARE(paths(all), (QStringList{"/d/a.pdf", "/d/c.pdf", "/d/b.pdf"}));
    QCOMPARE(all[0].title, QStringLiteral("A again"));
    // An empty QString title reads back empty and is stored as NULL, as the check below shows.
    QVERIFY(all[2].title.isEmpty());

    SqlFile f(db);
    QCOMPARE(f.one(QStringLiteral("SELECT count(*) FROM recent_documents WHERE path='/d/a.pdf'")),
             QStringLiteral("1"));
    QCOMPARE(f.one(QStringLiteral("SELECT typeof(title) FROM recent_documents WHERE path='/d/b.pdf'")),
             QStringLiteral("null"));
    const qint64 opened = f.one(QStringLiteral("SELECT max(opened) FROM recent_documents")).toLongLong();
    // opened is whole seconds since the epoch.
    QVERIFY(opened >= before && opened <= after);

    // The time decides before the order of writing does.
    QVERIFY(f.exec(QStringLiteral("UPDATE recent_documents SET opened=CASE path "
                                  "WHEN '/d/a.pdf' THEN 100 WHEN '/d/b.pdf' THEN 300 ELSE 200 END")));
    // Times b 300, c 200, a 100 give b, c, a, the reverse of write order; limit 12 is above the
    // three rows, so all return.
    QCOMPARE(paths(r.list(12)), (QStringList{"/d/b.pdf", "/d/c.pdf", "/d/a.pdf"}));
  }

  void recentsListLimits_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("count");
    // Zero gives none, a limit above the five rows gives all five, and any negative limit means no
    // limit.
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("fewer than stored") << 3 << 3;
    QTest::newRow("more than stored") << 12 << 5;
    QTest::newRow("negative gives all") << -1 << 5;
  }
  void recentsListLimits() {
    QFETCH(int, limit);
    QFETCH(int, count);
    RecentsStore r(db);
    // All five are written within about a second; /f4.pdf, written last, must still come first.
    for (int i = 0; i < 5; ++i) QVERIFY(r.add(QStringLiteral("/f%1.pdf").arg(i), QString()));
    const std::vector<RecentEntry> got = r.list(limit);
    QCOMPARE(int(got.size()), count);
    if (count > 0) QCOMPARE(got[0].path, QStringLiteral("/f4.pdf"));
  }

  void recentsClear() {
    RecentsStore r(db);
    QVERIFY(r.add(QStringLiteral("/x.pdf"), QStringLiteral("X")));
    // clear returns nothing; the list below shows it emptied the table.
    r.clear();
    QVERIFY(r.list(-1).empty());
    // The table stays usable after clear.
    QVERIFY(r.add(QStringLiteral("/y.pdf"), QStringLiteral("Y")));
    QCOMPARE(paths(r.list(-1)), QStringList{"/y.pdf"});
  }

  void filesAndFolderAreTheOwnersAlone() {
    // A folder and files left wider by an earlier version are closed too.
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/quorvel.db");
    // Permission bits of p, or -1 when stat fails, so a missing -wal or -shm file also fails the
    // check.
    const auto mode = [](const QString& p) {
      struct stat st{};
      return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // Folder owner-only 0700; the database, -wal and -shm files 0600.
    const auto check = [&] {
      QCOMPARE(mode(folder), 0700);
      QCOMPARE(mode(path), 0600);
      QCOMPARE(mode(path + QStringLiteral("-wal")), 0600);
      QCOMPARE(mode(path + QStringLiteral("-shm")), 0600);
    };
    // The folder is widened before the first store opens; the store must narrow it.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    AnnotationStore annotations(path);
    QVERIFY(annotations.isOpen());
    // The write makes the -wal and -shm files exist for the check.
    QVERIFY(annotations.add(QStringLiteral("k"), note("a", 0, "private note")));
    check();
    // Widened while the first store holds the files open; the next store closes them again.
    for (const QString& p : {folder, path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
      QVERIFY(::chmod(QFile::encodeName(p).constData(), 0755) == 0);
    // Opens while annotations still holds the files; it must narrow all four again.
    RecentsStore recents(path);
    QVERIFY(recents.isOpen());
    recents.add(QStringLiteral("/home/u/secret.pdf"), QStringLiteral("secret"));
    check();
  }

  void databaseInMissingFolderGivesClosedStores() {
    const QString path = dir.filePath(QStringLiteral("missing/deeper/quorvel.db"));
    AnnotationStore a(path);
    RecentsStore r(path);
    // Neither store creates the missing folders, so both stay closed.
    QVERIFY(!a.isOpen());
    QVERIFY(!r.isOpen());
    // Each call on a closed store fails or returns empty without a Qt warning, which init turns
    // into a failure.
    QVERIFY(!a.add(QStringLiteral("k"), note("x", 0)));
    QVERIFY(!a.remove(QStringLiteral("k"), QStringLiteral("x")));
    QVERIFY(a.load(QStringLiteral("k")).empty());
    QVERIFY(!r.add(QStringLiteral("/p.pdf"), QStringLiteral("P")));
    QVERIFY(r.list(-1).empty());
    // clear has no result; it must only not warn.
    r.clear();
    // The file was missing, not damaged, so no copy exists.
    QVERIFY(a.damagedCopy().isEmpty() && r.damagedCopy().isEmpty());
    // The folders were not created.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
  }

  void damagedFileIsMovedAsideNotEmptied_data() {
    QTest::addColumn<bool>("wasDatabase");
    QTest::newRow("broken pages") << true;
    QTest::newRow("not a database") << false;
  }
  void damagedFileIsMovedAsideNotEmptied() {
    QFETCH(bool, wasDatabase);
    if (wasDatabase) {
      {
        AnnotationStore s(db);
        // 300 rows of 200 characters make the file span more than six 4096-byte pages.
        for (int i = 0; i < 300; ++i) {
          QVERIFY(s.add(QStringLiteral("k"), note("n" + std::to_string(i), i % 5, std::string(200, 'x'))));
        }
      }
      QFile file(db);
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.size() > 6 * 4096);
      file.seek(2 * 4096);  // pages 3 and 4: the table's and the key index's first pages
      // Fills both pages with one repeated byte, so they no longer read as valid pages.
      file.write(QByteArray(2 * 4096, '\x5a'));
    } else {
      QFile file(db);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // Plain text repeated, not a database file at all.
      file.write(QByteArray("Заметки, не база данных\n").repeated(200));
    }
    // The file's bytes before any store touches it, to show the moved copy matches byte for byte.
    const QByteArray bytes = [&] { QFile f(db); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    AnnotationStore s(db);
    // The store cannot use the file, so it stays closed and moves the file aside.
    QVERIFY(!s.isOpen());
    QVERIFY(!s.add(QStringLiteral("k"), note("new", 0)));
    const QString moved = s.damagedCopy();
    // The copy's name is the database path plus ".damaged-" and a suffix.
    QVERIFY2(moved.startsWith(db + QStringLiteral(".damaged-")), qPrintable(moved));
    QVERIFY(!QFile::exists(db));
    QFile kept(moved);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Moved, not rewritten or emptied.
    QCOMPARE(kept.readAll(), bytes);

    // The next store starts a new file and leaves the moved one alone.
    RecentsStore r(db);
    QVERIFY(r.isOpen());
    // The new file is sound, so this store reports no copy.
    QVERIFY(r.damagedCopy().isEmpty());
    QVERIFY(r.add(QStringLiteral("/a.pdf"), QString()));
    AnnotationStore again(db);
    QVERIFY(again.isOpen());
    // The fresh file holds none of the damaged file's annotations.
    QVERIFY(again.load(QStringLiteral("k")).empty());
    // Later stores leave the moved copy in place.
    QVERIFY(QFile::exists(moved));
  }

  // The window's second store opens after the first. Moving the file aside then would split
  // the session: the annotations would go on into the moved copy and the recents into a new
  // file. The next start checks the file again.
  void fileInUseIsNotMovedAsideByTheSecondStore() {
    // Held by pointer so it can be destroyed partway, at a.reset().
    auto a = std::make_unique<AnnotationStore>(db);
    for (int i = 0; i < 300; ++i) {
      QVERIFY(a->add(QStringLiteral("k"), note("n" + std::to_string(i), i % 5, std::string(200, 'x'))));
    }
    {
      SqlFile other(db);
      // Another connection moves the WAL's content into the main file, so the damage written next
      // hits pages the data lives on; "0" means the checkpoint was not blocked.
      QCOMPARE(other.one(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), QStringLiteral("0"));
    }
    {
      QFile file(db);
      QVERIFY(file.open(QIODevice::ReadWrite));
      // The same two pages as in damagedFileIsMovedAsideNotEmptied.
      file.seek(2 * 4096);
      file.write(QByteArray(2 * 4096, '\x5a'));
    }
    {
      // Opens while the annotation store still holds the file: it must neither move the file nor
      // report a copy.
      RecentsStore r(db);
      QVERIFY(r.isOpen());
      QVERIFY(r.damagedCopy().isEmpty());
      QVERIFY(r.add(QStringLiteral("/a.pdf"), QString()));
      QVERIFY(QFile::exists(db));
      // No file named like a moved copy exists beside the database.
      QCOMPARE(QDir(dir.path()).entryList({QFileInfo(db).fileName() + QStringLiteral(".damaged-*")}),
               QStringList());
    }
    QVERIFY(a->isOpen());
    // Closes the last store on the file.
    a.reset();
    // With no store left on it, the next one checks the whole file again.
    AnnotationStore again(db);
    // With no store left on the file, the damage is found and the file moved aside.
    QVERIFY(!again.isOpen());
    QVERIFY(again.damagedCopy().startsWith(db + QStringLiteral(".damaged-")));
  }

  void busyFileIsNotMovedAside() {
    // A valid file made outside the stores.
    const QString made = sqlite3Cli(db, QString::fromLatin1(kOldSchema));
    QVERIFY2(!made.startsWith(QStringLiteral("error:")), qPrintable(made));
    SqlFile holder(db);
    // EXCLUSIVE locking mode plus an exclusive transaction keep every other connection out of the
    // file.
    QVERIFY(holder.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")));
    QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    {
      AnnotationStore s(db);  // waits out its busy timeout
      QVERIFY(!s.isOpen());
      // A busy file is not a damaged one, so nothing is moved.
      QVERIFY(s.damagedCopy().isEmpty());
    }
    QVERIFY(QFile::exists(db));
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    // The holder finds the file intact after the store gave up.
    QCOMPARE(holder.one(QStringLiteral("PRAGMA quick_check")), QStringLiteral("ok"));
  }

  void twoStoresShareTheFileWithAReaderOpen() {
    AnnotationStore a(db);
    RecentsStore r(db);
    SqlFile reader(db);
    // A reader in the middle of a transaction: under a rollback journal every write would wait
    // out the busy timeout and fail.
    QVERIFY(reader.exec(QStringLiteral("BEGIN")));
    // The reader's snapshot is fixed here, at zero rows.
    QCOMPARE(reader.one(QStringLiteral("SELECT count(*) FROM annotations")), QStringLiteral("0"));
    for (int i = 0; i < 20; ++i) {
      QVERIFY(a.add(QStringLiteral("k"), note("n" + std::to_string(i), 0)));
      QVERIFY(r.add(QStringLiteral("/r%1.pdf").arg(i), QString()));
    }
    // Both stores see their committed rows while the reader's transaction is still open.
    QCOMPARE(a.load(QStringLiteral("k")).size(), size_t(20));
    QCOMPARE(r.list(-1).size(), size_t(20));
    QVERIFY(reader.exec(QStringLiteral("COMMIT")));
    // Each add was committed on its own, so a fresh look sees them all.
    QCOMPARE(reader.one(QStringLiteral("SELECT count(*) FROM annotations")), QStringLiteral("20"));
  }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(StoresTest)
#include "test_stores.moc"
