/*
 * Tests that HeldRequestSound plays the chosen sound when a publication of sessions brings
 * permission requests not held in the previous one, and stays silent otherwise. Each test feeds
 * lists of sessions to sessionsChanged and compares the names a RecordingPlayer collected. holding
 * builds those sessions from "session/toolUseId" strings. namedBetween and placesOf derive the
 * extra arguments of the incremental sessionsChanged overload, which the randomized test checks
 * against the whole-list form step by step.
 */
#include "approvals/heldrequestsound.h"
#include "platform/soundplayer.h"

#include <QRandomGenerator>
#include <QTest>

using namespace halcyra;
using approvals::HeldRequestSound;

namespace {

// Keeps the name of every sound asked for, in order, so a test can compare the exact sequence and
// count of plays.
class RecordingPlayer final : public platform::SoundPlayer
{
public:
    void play(const QString &soundName) override { played << soundName; }
    QStringList played;
};

// Sessions holding the given requests, "session/toolUseId" each.
QList<model::SessionState> holding(const QStringList &requests)
{
    QList<model::SessionState> sessions;
    // One fixed time for every request, so the same request string always yields an equal
    // PermissionContext and unchanged sessions compare equal in namedBetween.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (const QString &request : requests) {
        const QString sessionId = request.section(u'/', 0, 0);
        // Everything after the first slash, so "s1/" gives an empty id: a session that is present
        // but holds nothing once the random test strips it.
        const QString toolUseId = request.section(u'/', 1);
        // Requests sharing a session id are gathered into one session, in first-seen order.
        auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const model::SessionState &s) { return s.sessionId == sessionId; });
        if (it == sessions.end()) {
            sessions << model::SessionState::create(sessionId, u"/tmp"_qs, at);
            // Taken again after appending, since the append may reallocate and leave the old
            // iterator dangling.
            it = sessions.end() - 1;
        }
        it->heldPermissions << model::PermissionContext{toolUseId, u"Bash"_qs, std::nullopt, at};
    }
    return sessions;
}

// The session ids that differ between two lists, as a publication names
// them (changed, added or removed).
QSet<QString> namedBetween(const QList<model::SessionState> &before, const QList<model::SessionState> &after)
{
    QSet<QString> ids;
    for (const model::SessionState &s : after) {
        const auto old = std::find_if(before.cbegin(), before.cend(), [&](const model::SessionState &b) {
            return b.sessionId == s.sessionId;
        });
        // A session is named when it is new or its held requests differ in any way; untouched
        // sessions are left out, as an incremental caller would.
        if (old == before.cend() || old->heldPermissions != s.heldPermissions)
            ids.insert(s.sessionId);
    }
    // Sessions present before but missing now are the removed ones, named as well.
    for (const model::SessionState &s : before)
        if (std::none_of(after.cbegin(), after.cend(),
                         [&](const model::SessionState &a) { return a.sessionId == s.sessionId; }))
            ids.insert(s.sessionId);
    return ids;
}

// Maps each session id to its index in the list, e.g. [s0, s2] gives {s0: 0, s2: 1}.
QHash<QString, qsizetype> placesOf(const QList<model::SessionState> &sessions)
{
    QHash<QString, qsizetype> places;
    for (qsizetype i = 0; i < sessions.size(); ++i)
        places.insert(sessions.at(i).sessionId, i);
    return places;
}

} // namespace

class TstHeldRequestSound : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a sequence of publications; the sounds are what plays
    // over all of them.
    void playsOncePerNewlyHeldRequest_data()
    {
        QTest::addColumn<QList<QStringList>>("publications");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("played");
        // Empty list, then s1/t1 held: one new request, so one Pop.
        QTest::newRow("a new request")
            << QList<QStringList>{{}, {u"s1/t1"_qs}} << "Pop" << QStringList{u"Pop"_qs};
        QTest::newRow("the same request published again")
            << QList<QStringList>{{u"s1/t1"_qs}, {u"s1/t1"_qs}, {u"s1/t1"_qs}} << "Glass"
            << QStringList{u"Glass"_qs};
        // Two new requests in one publication still give a single sound.
        QTest::newRow("two new at once: one sound")
            << QList<QStringList>{{u"s1/t1"_qs, u"s2/t2"_qs}} << "Pop" << QStringList{u"Pop"_qs};
        QTest::newRow("a second request while the first waits")
            << QList<QStringList>{{u"s1/t1"_qs}, {u"s1/t1"_qs, u"s1/t2"_qs}} << "Pop"
            << QStringList{u"Pop"_qs, u"Pop"_qs};
        QTest::newRow("an answered request: silence")
            << QList<QStringList>{{u"s1/t1"_qs, u"s1/t2"_qs}, {u"s1/t1"_qs}, {}} << "Pop"
            << QStringList{u"Pop"_qs};
        QTest::newRow("held again after it went") << QList<QStringList>{{u"s1/t1"_qs}, {}, {u"s1/t1"_qs}}
                                                  << "Pop" << QStringList{u"Pop"_qs, u"Pop"_qs};
        // s2/t1 sounds although t1 is already held by s1: a request is told apart by its session
        // as well as its tool-use id.
        QTest::newRow("another session's request under the same id")
            << QList<QStringList>{{u"s1/t1"_qs}, {u"s1/t1"_qs, u"s2/t1"_qs}} << "Pop"
            << QStringList{u"Pop"_qs, u"Pop"_qs};
        QTest::newRow("a request moves to another session under its id")
            << QList<QStringList>{{u"s1/t1"_qs}, {u"s2/t1"_qs}} << "Pop" << QStringList{u"Pop"_qs, u"Pop"_qs};
        // With "None" chosen, no sound name reaches the player at all.
        QTest::newRow("None plays nothing")
            << QList<QStringList>{{u"s1/t1"_qs}, {u"s1/t1"_qs, u"s1/t2"_qs}} << "None" << QStringList();
    }

    void playsOncePerNewlyHeldRequest()
    {
        QFETCH(QList<QStringList>, publications);
        QFETCH(QString, chosen);
        QFETCH(QStringList, played);
        RecordingPlayer player;
        // The chooser captures chosen by reference, so its current value is read on each call.
        HeldRequestSound sound(player, [&chosen] { return chosen; });
        for (const QStringList &requests : publications)
            sound.sessionsChanged(holding(requests));
        QCOMPARE(player.played, played);
    }

    // The choice is read when a request arrives: a sound picked in the menu
    // plays for the next request.
    void followsTheChoiceOfTheMoment()
    {
        RecordingPlayer player;
        QString chosen = u"None"_qs;
        HeldRequestSound sound(player, [&chosen] { return chosen; });
        // t1 arrives while "None" is chosen and stays silent; t2 then arrives under "Glass", so
        // exactly one Glass plays.
        sound.sessionsChanged(holding({u"s1/t1"_qs}));
        chosen = u"Glass"_qs;
        sound.sessionsChanged(holding({u"s1/t1"_qs, u"s1/t2"_qs}));
        QCOMPARE(player.played, QStringList{u"Glass"_qs});
    }

    // Told only which sessions changed, came or went, it plays exactly when
    // taking each whole list would: random requests come, move and go among
    // a few sessions (some sharing tool-use ids), step by step.
    void namedSessionsMatchTheWholeList()
    {
        // Fixed seeds make each run repeat the same sequences; a failure message names the seed
        // and step.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            RecordingPlayer wholePlayer, namedPlayer;
            HeldRequestSound whole(wholePlayer, [] { return u"Pop"_qs; });
            HeldRequestSound named(namedPlayer, [] { return u"Pop"_qs; });
            QList<model::SessionState> previous;
            for (int step = 0; step < 30; ++step) {
                QStringList requests;
                for (int s = 0; s < 5; ++s) {
                    // Each of five sessions is absent one time in four; each of its three tool-use
                    // ids is held one time in three.
                    if (random.bounded(4) == 0)
                        continue;                  // the session is gone (or not yet there)
                    requests << u"s%1/"_qs.arg(s); // present, maybe holding nothing
                    for (int t = 0; t < 3; ++t)
                        if (random.bounded(3) == 0)
                            requests << u"s%1/t%2"_qs.arg(s).arg(t);
                }
                QList<model::SessionState> sessions = holding(requests);
                // Drops the empty placeholder ids, so a session can be present while holding
                // nothing.
                for (model::SessionState &session : sessions)
                    session.heldPermissions.removeIf(
                        [](const model::PermissionContext &c) { return c.toolUseId.isEmpty(); });
                whole.sessionsChanged(sessions);
                // Same list, plus each session's place and the ids changed since the previous
                // step.
                named.sessionsChanged(sessions, placesOf(sessions), namedBetween(previous, sessions));
                QVERIFY2(namedPlayer.played == wholePlayer.played,
                         qPrintable(u"seed %1, step %2"_qs.arg(seed).arg(step)));
                // Updated only after both are fed, so the next diff is taken against what was just
                // published.
                previous = sessions;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstHeldRequestSound)
#include "tst_heldrequestsound.moc"
