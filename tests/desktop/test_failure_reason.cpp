// The cause of a failed operation as the status and the batch show it, in both languages.
#include <QtTest>

#include <cerrno>
#include <cstring>

#include "desktop/common/FailureReason.h"
#include "lang_guard.h"

using quorvel::Failure;
using Kind = quorvel::Failure::Kind;
using namespace quorvel::desktop;
using quorvel::test::LangGuard;

namespace {

// A document that knows only why its last operation failed.
class FailedDocument : public quorvel::IDocument {
 public:
  // Takes the failure by value and moves it in, so each test row can build its Failure in place.
  explicit FailedDocument(Failure f) : failure_(std::move(f)) {}
  // Returns the stored failure on every call; the other overrides return empty values only so the
  // document can be constructed.
  Failure last_failure() const override { return failure_; }
  int page_count() const override { return 0; }
  quorvel::PageInfo page_info(int) const override { return {}; }
  quorvel::RenderedTile render_tile(int, const quorvel::RenderRequest&) override { return {}; }
  quorvel::TextPage extract_text(int) const override { return {}; }
  quorvel::DocMetadata metadata() const override { return {}; }

 private:
  // Set once at construction and never changed afterwards.
  Failure failure_;
};

}  // namespace

class FailureReasonTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row holds the language index (0 gives Russian wording, 1 English), the failure kind, the
  // detail, a zero-based page or -1 for none, and the expected message.
  void causeFollowsTheText_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("shown");
    const QString text = QStringLiteral("Не удалось сохранить документ");
    // Kind None leaves the text untouched, with no colon added.
    QTest::newRow("none") << 0 << int(Kind::None) << QString() << -1 << text;
    QTest::newRow("damaged object") << 0 << int(Kind::Damaged) << QStringLiteral("object 7 0: expected endobj") << -1
                                    << text + QStringLiteral(": документ повреждён (object 7 0: expected endobj)");
    // The page is zero-based in the Failure and shown one-based, so page 2 appears as "страница
    // 3"; with no detail, the page is what goes in the parentheses.
    QTest::newRow("damaged page") << 0 << int(Kind::Damaged) << QString() << 2
                                  << text + QStringLiteral(": документ повреждён (страница 3)");
    // Refused with page 0 is reported as page 1, and the detail follows in parentheses.
    QTest::newRow("refused page, English") << 1 << int(Kind::Refused) << QStringLiteral("its content cannot be read") << 0
                                           << text + QStringLiteral(": page 1 was refused (its content cannot be read)");
    QTest::newRow("encryption") << 0 << int(Kind::Encryption) << QStringLiteral("a password is needed") << -1
                                << text + QStringLiteral(": шифрование не поддерживается (a password is needed)");
    QTest::newRow("full disk, English") << 1 << int(Kind::DiskFull) << QString() << -1
                                        << text + QStringLiteral(": the disk is full");
    // For Other, the detail is appended as it is, with no describing phrase.
    QTest::newRow("other: the detail alone") << 0 << int(Kind::Other) << QStringLiteral("Permission denied") << -1
                                             << text + QStringLiteral(": Permission denied");
    // Other with an empty detail adds nothing, the same as None.
    QTest::newRow("other without detail") << 0 << int(Kind::Other) << QString() << -1 << text;
  }
  void causeFollowsTheText() {
    QFETCH(int, lang);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(int, page);
    QFETCH(QString, shown);
    // Held for the whole test, so the language chosen by the row applies to the call below.
    LangGuard guard(lang);
    const FailedDocument doc(Failure{Kind(kind), detail.toStdString(), page});
    QCOMPARE(withFailureReason(QStringLiteral("Не удалось сохранить документ"), &doc), shown);
  }

  // withWriteFailure takes an errno value rather than a document.
  void aWriteErrnoTellsAFullDiskApart() {
    LangGuard guard(0);
    // ENOSPC gets its own phrase, with the system message in parentheses, decoded from the local
    // 8-bit encoding.
    QCOMPARE(withWriteFailure(QStringLiteral("Не удалось напечатать"), ENOSPC),
             QStringLiteral("Не удалось напечатать: на диске нет места (") + QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                 QStringLiteral(")"));
    // Any other errno, here EACCES, appends only the system message.
    QCOMPARE(withWriteFailure(QStringLiteral("Не удалось напечатать"), EACCES),
             QStringLiteral("Не удалось напечатать: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    // Zero means no error, so the text comes back unchanged.
    QCOMPARE(withWriteFailure(QStringLiteral("Не удалось напечатать"), 0), QStringLiteral("Не удалось напечатать"));
  }
};

// Runs with a non-GUI application, since these checks create no widgets.
QTEST_GUILESS_MAIN(FailureReasonTest)
#include "test_failure_reason.moc"
