// The summary cache and the focus cache: their files, and what they do with
// files they did not write.
#include "sessions/sessionfocuscache.h"
#include "sessions/summarycache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;

namespace {

// Creates any missing parent folders, then writes the bytes exactly as given. A failed QVERIFY
// here returns only from this helper, not from the calling test.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

model::EnrichedFocus focusFor(const QString &sessionId, bool withIdentifiers)
{
    model::EnrichedFocus focus;
    focus.sessionId = sessionId;
    focus.claudePid = 4242;
    focus.tty = QStringLiteral("/dev/pts/7");
    // Without identifiers, the terminal kind is unknown and the kitty window and tab fields stay
    // unset.
    focus.terminalKind = withIdentifiers ? model::TerminalKind::kitty : model::TerminalKind::unknown;
    if (withIdentifiers) {
        focus.kittyWindowId = QStringLiteral("3");
        focus.tabIdSource = model::IdSource::l1KittyWindowId;
        focus.nativeTabId = QStringLiteral("3");
    }
    focus.cwd = QStringLiteral("/home/u/p");
    focus.ppidChain = {100, 1};
    // The 250 ms part makes round-trip comparisons check that milliseconds are kept.
    focus.enrichedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0, 250), Qt::UTC);
    return focus;
}

} // namespace

class TestCaches : public QObject
{
    Q_OBJECT

private slots:
    void summaryReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("expected");
        // The rows cover three cases: a file of only whitespace reads as no title, surrounding
        // whitespace is trimmed, and bytes that are not valid UTF-8 read as no title.
        QTest::newRow("blanks only") << QByteArray(" \n\t\n") << std::optional<QString>();
        QTest::newRow("padded title")
            << QByteArray("  Fix login\n") << std::optional(QStringLiteral("Fix login"));
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe title") << std::optional<QString>();
    }
    void summaryReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, expected);
        QTemporaryDir dir;
        // Neither level of the nested cache folder exists yet. Reading must cope with that.
        const sessions::SummaryCache cache(dir.filePath(QStringLiteral("a/b/summaries")));
        writeRaw(dir.filePath(QStringLiteral("a/b/summaries/s1.txt")), bytes);
        QCOMPARE(cache.read(QStringLiteral("s1")), expected);
    }

    void summaryWritesCreateTheFolder()
    {
        QTemporaryDir dir;
        const sessions::SummaryCache cache(dir.filePath(QStringLiteral("a/b/summaries")));
        QCOMPARE(cache.read(QStringLiteral("never-written")), std::nullopt);
        // Underscore, dash and digits are accepted in an id, and the non-ASCII title is stored as
        // UTF-8.
        cache.write(QStringLiteral("abc_DEF-123"), QStringLiteral("Refactor ✓"));
        QCOMPARE(cache.read(QStringLiteral("abc_DEF-123")), std::optional(QStringLiteral("Refactor ✓")));
        QFile file(dir.filePath(QStringLiteral("a/b/summaries/abc_DEF-123.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QStringLiteral("Refactor ✓").toUtf8()); // nothing added
        // The written file must not be readable by group or others.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void unsafeSessionIdsNeverBecomeFileNames_data()
    {
        QTest::addColumn<QString>("sessionId");
        // Each row breaks a different rule for ids: path parts, a bare dot, empty, a space, more
        // than 128 characters, or a non-ASCII letter.
        QTest::newRow("parent folder") << QStringLiteral("../../escape");
        QTest::newRow("absolute") << QStringLiteral("/tmp/escape");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("a b");
        QTest::newRow("too long") << QString(129, QLatin1Char('a'));
        QTest::newRow("non-ASCII letter") << QStringLiteral("séance");
    }
    void unsafeSessionIdsNeverBecomeFileNames()
    {
        QFETCH(QString, sessionId);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("state/summaries"));
        const sessions::SummaryCache cache(folder);
        cache.write(sessionId, QStringLiteral("title"));
        QCOMPARE(cache.read(sessionId), std::nullopt);
        QDir root(dir.path());
        // The root must be empty. Not even the summaries folder is created for a rejected id.
        QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{}); // nothing written anywhere
        // The longest id that is still accepted.
        const QString longest(128, QLatin1Char('a'));
        // Exactly 128 characters is accepted, while the 129-character row is rejected, so the
        // limit is 128 inclusive.
        cache.write(longest, QStringLiteral("title"));
        QCOMPARE(cache.read(longest), std::optional(QStringLiteral("title")));
    }

    void focusCacheRoundTripsAndRewrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/session-focus-cache.json"));
        {
            sessions::SessionFocusCache cache(path);
            QCOMPARE(cache.get(QStringLiteral("s1")), std::nullopt);
            // Flushing with nothing pending succeeds without creating the file.
            QVERIFY(cache.flush());
            QVERIFY(!QFile::exists(path)); // reading writes nothing
            QVERIFY(cache.set(focusFor(QStringLiteral("s1"), true), QStringLiteral("s1")));
            QVERIFY(cache.set(focusFor(QStringLiteral("s2"), false), QStringLiteral("s2")));
            QVERIFY(!QFile::exists(path)); // written behind, not with each change
            QVERIFY(cache.flush());
            // Two changes flushed together cost a single disk write.
            QCOMPARE(cache.writes(), 1);
            // Removing an unknown id reports no change and leaves nothing pending.
            QVERIFY(!cache.remove(QStringLiteral("unknown"))); // nothing removed: nothing to write
            QVERIFY(!cache.isBehind());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        // s2 was built without identifiers, so its JSON leaves out the kittyWindowId key rather
        // than writing an empty value.
        QVERIFY(!root.value(QStringLiteral("s2")).toObject().contains(QStringLiteral("kittyWindowId")));

        {
            sessions::SessionFocusCache reloaded(path);
            QCOMPARE(reloaded.get(QStringLiteral("s1")), std::optional(focusFor(QStringLiteral("s1"), true)));
            QCOMPARE(reloaded.get(QStringLiteral("s2")),
                     std::optional(focusFor(QStringLiteral("s2"), false)));
            QVERIFY(reloaded.remove(QStringLiteral("s1")));
            // The removal is pending here. The block ends without a flush, so the destructor has
            // to write it, and the next line checks that it did.
            QVERIFY(reloaded.isBehind());
        } // written as it goes, as at quit
        QCOMPARE(sessions::SessionFocusCache(path).get(QStringLiteral("s1")), std::nullopt);
        QCOMPARE(sessions::SessionFocusCache(path).get(QStringLiteral("s2")),
                 std::optional(focusFor(QStringLiteral("s2"), false)));
    }

    void focusCacheWritesOnlyChanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session-focus-cache.json"));
        sessions::SessionFocusCache cache(path);
        const model::EnrichedFocus first = focusFor(QStringLiteral("s1"), true);
        QVERIFY(cache.set(first, QStringLiteral("s1")));
        QVERIFY(cache.flush());
        // Overwrites the cache file with a marker, so any later rewrite of the file would show up
        // as the marker being gone.
        writeRaw(path, "untouched"); // any rewrite replaces this

        // The same tab seen again later: nothing to write, and the stored record keeps its time.
        model::EnrichedFocus later = first;
        later.enrichedAt = first.enrichedAt.addSecs(30);
        // A record that differs only in enrichedAt counts as no change. The stored copy keeps the
        // first time.
        QVERIFY(!cache.set(later, QStringLiteral("s1")));
        QCOMPARE(cache.get(QStringLiteral("s1")), std::optional(first));
        QVERIFY(cache.flush());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        file.close();

        // Any other field is a change.
        model::EnrichedFocus moved = later;
        // A change to any other field, here the window id, is written.
        moved.kittyWindowId = QStringLiteral("4");
        QVERIFY(cache.set(moved, QStringLiteral("s1")));
        QVERIFY(cache.flush());
        QCOMPARE(sessions::SessionFocusCache(path).get(QStringLiteral("s1")), std::optional(moved));
    }

    void failedFocusWriteIsRetried()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("state"));
        // A plain file where the state folder belongs makes the flush fail.
        writeRaw(blocker, "a file where the folder belongs");
        const QString path = blocker + QStringLiteral("/session-focus-cache.json");
        sessions::SessionFocusCache cache(path);
        const model::EnrichedFocus focus = focusFor(QStringLiteral("s1"), true);
        QVERIFY(cache.set(focus, QStringLiteral("s1")));
        // The expected warning has to be registered before the flush that logs it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cache persist failed")));
        QVERIFY(!cache.flush());
        QCOMPARE(cache.get(QStringLiteral("s1")), std::optional(focus)); // kept in memory

        // The same record again: the file still lacks it, so there is still a write to make.
        QVERIFY(QFile::remove(blocker));
        // The record equals the one in memory, yet set still reports a change because the failed
        // flush left it unwritten.
        QVERIFY(cache.set(focus, QStringLiteral("s1")));
        QVERIFY(cache.flush());
        QCOMPARE(sessions::SessionFocusCache(path).get(QStringLiteral("s1")), std::optional(focus));
        // Once the write has succeeded, setting the same record is no longer a change.
        QVERIFY(!cache.set(focus, QStringLiteral("s1")));
    }

    void corruptFocusCacheStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The rows are truncated JSON, a top-level array, and a terminalKind value the loader does
        // not know.
        QTest::newRow("not JSON") << QByteArray("{\"s1\": ");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("unknown terminal kind") << QByteArray(
            R"({"s1":{"sessionId":"s1","claudePid":1,"tty":"/dev/pts/1","terminalKind":"konsole",)"
            R"("tabIdSource":"unknown","cwd":"/","ppidChain":[],"enrichedAt":1,"ttl":5}})");
    }
    void corruptFocusCacheStartsEmpty()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session-focus-cache.json"));
        writeRaw(path, bytes);
        sessions::SessionFocusCache cache(path);
        // This is registered after the constructor, so the load and its warning happen on the
        // first get rather than at construction.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cache load failed")));
        QCOMPARE(cache.get(QStringLiteral("s1")), std::nullopt);
        cache.set(focusFor(QStringLiteral("s3"), true), QStringLiteral("s3"));
        QVERIFY(cache.flush());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only s3 is left: the unreadable content is dropped, not merged with the new record.
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().keys(), QStringList{QStringLiteral("s3")});
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCaches)
#include "tst_caches.moc"
