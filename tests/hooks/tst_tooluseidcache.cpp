/*
 * Tests how ToolUseIdCache pairs calls with their ids. A PreToolUse event that carries a toolUseId
 * is stored under a key built from its session, tool and input. A later PermissionRequest for the
 * same call, which has no id, takes that id back, first in first out. Entries also leave when
 * forget names them, when their session is cleared, when they grow older than the age limit, or
 * when the count limit pushes out the oldest.
 */
#include "hooks/tooluseidcache.h"

#include <QTest>

using halcyra::hooks::ToolUseIdCache;
using halcyra::model::AnyCodable;
using halcyra::model::AnyCodableMap;
using halcyra::model::HookEvent;

namespace {

// Builds a Bash call running command in the given session. With an id it is a PreToolUse event
// carrying that toolUseId, which is the shape store keeps. Without one it is a PermissionRequest
// with no toolUseId, which is the shape take is handed to look an id up.
HookEvent call(const QString &session, const QString &command, const QString &id = {})
{
    HookEvent e;
    e.sessionId = session;
    e.cwd = QStringLiteral("/w");
    e.setName(id.isEmpty() ? QStringLiteral("PermissionRequest") : QStringLiteral("PreToolUse"));
    e.status = QStringLiteral("running_tool");
    e.tool = QStringLiteral("Bash");
    e.toolInput = AnyCodableMap{{QStringLiteral("command"), AnyCodable(command)}};
    if (!id.isEmpty())
        e.toolUseId = id;
    return e;
}

} // namespace

class TstToolUseIdCache : public QObject
{
    Q_OBJECT

private slots:
    // The key is the session, the tool, and the input as JSON with its keys sorted, so a and b
    // give the same key. true stays a JSON boolean and 3 stays a number rather than becoming
    // strings. A missing tool reads as unknown and missing input as {}.
    void keyIgnoresKeyOrderAndKeepsKinds()
    {
        const AnyCodableMap a{{QStringLiteral("b"), AnyCodable(qint64(3))},
                              {QStringLiteral("a"), AnyCodable(true)}};
        const AnyCodableMap b{{QStringLiteral("a"), AnyCodable(true)},
                              {QStringLiteral("b"), AnyCodable(qint64(3))}};
        QCOMPARE(ToolUseIdCache::key(QStringLiteral("s"), QStringLiteral("Bash"), a),
                 QStringLiteral(R"(s:Bash:{"a":true,"b":3})"));
        QCOMPARE(ToolUseIdCache::key(QStringLiteral("s"), QStringLiteral("Bash"), a),
                 ToolUseIdCache::key(QStringLiteral("s"), QStringLiteral("Bash"), b));
        QCOMPARE(ToolUseIdCache::key(QStringLiteral("s"), std::nullopt, std::nullopt),
                 QStringLiteral("s:unknown:{}"));
    }

    // Calls alike in session, tool and input share one key, so their ids queue: the first take
    // returns A, the next B, then nothing. Each take removes what it returns, which is why size
    // ends at 0.
    void identicalCallsPairFirstInFirstOut()
    {
        ToolUseIdCache cache;
        cache.store(call(QStringLiteral("s"), QStringLiteral("ls"), QStringLiteral("A")), 0);
        cache.store(call(QStringLiteral("s"), QStringLiteral("ls"), QStringLiteral("B")), 1);
        cache.store(call(QStringLiteral("s"), QStringLiteral("ls")), 2); // no id: ignored
        QCOMPARE(cache.size(), 2);
        QCOMPARE(cache.take(call(QStringLiteral("s"), QStringLiteral("ls")), 3),
                 std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(cache.take(call(QStringLiteral("s"), QStringLiteral("ls")), 4),
                 std::optional<QString>(QStringLiteral("B")));
        QCOMPARE(cache.take(call(QStringLiteral("s"), QStringLiteral("ls")), 5), std::nullopt);
        QCOMPARE(cache.size(), 0);
    }

    void entriesLeaveWhenTheyCanNoLongerBeRight_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("remaining"); // ids still paired afterwards, in order
        QTest::newRow("tool ran") << QStringLiteral("forget A") << QStringList{QStringLiteral("B")};
        // D is stored under session abcd, whose name begins with abc, and it is still taken at the
        // end, so clearing abc does not reach it.
        QTest::newRow("session abc cleared, abcd kept") << QStringLiteral("clear abc") << QStringList{};
        QTest::newRow("too old") << QStringLiteral("age") << QStringList{QStringLiteral("B")};
        QTest::newRow("too many") << QStringLiteral("count") << QStringList{QStringLiteral("B")};
    }
    void entriesLeaveWhenTheyCanNoLongerBeRight()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, remaining);
        // With limits of 1000 and 3, the age row drops A (stored at 0) at 1200 but keeps B (stored
        // at 500, so 700 old). The count row stores a fourth entry, and the oldest of the four, A,
        // goes. A and B share one key in session abc; D sits alone in abcd.
        ToolUseIdCache cache(ToolUseIdCache::Limits{1000, 3});
        cache.store(call(QStringLiteral("abc"), QStringLiteral("ls"), QStringLiteral("A")), 0);
        cache.store(call(QStringLiteral("abc"), QStringLiteral("ls"), QStringLiteral("B")), 500);
        cache.store(call(QStringLiteral("abcd"), QStringLiteral("ls"), QStringLiteral("D")), 500);
        qint64 now = 600;
        if (what == QLatin1String("forget A"))
            cache.forget(QStringLiteral("abc"), QStringLiteral("A"));
        else if (what == QLatin1String("clear abc"))
            QCOMPARE(cache.clearSession(QStringLiteral("abc")), 1);
        else if (what == QLatin1String("age"))
            now = 1200;                          // A is 1200 ms old, B 700 ms
        else if (what == QLatin1String("count")) // a fourth entry pushes out the oldest (A)
            cache.store(call(QStringLiteral("abcd"), QStringLiteral("pwd"), QStringLiteral("E")), 550);

        QStringList paired;
        // Takes until nothing is left, so paired lists every id still stored for abc, in the order
        // they come back.
        while (const auto id = cache.take(call(QStringLiteral("abc"), QStringLiteral("ls")), now))
            paired << *id;
        QCOMPARE(paired, remaining);
        // Every row leaves D in place: forgetting, clearing, ageing and the count limit each
        // removed only entries of session abc here.
        QCOMPARE(cache.take(call(QStringLiteral("abcd"), QStringLiteral("ls")), now),
                 std::optional<QString>(QStringLiteral("D")));
    }
};

QTEST_GUILESS_MAIN(TstToolUseIdCache)
#include "tst_tooluseidcache.moc"
