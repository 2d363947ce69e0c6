#include "approvals/qml/inputrequestviewmodel.h"
#include "presenterrig.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using platform::KeyId;
using namespace Qt::StringLiterals;

namespace {

struct Rig : PresenterRig
{
    FakeSessionAnswers answers;
    InputRequestViewModel vm{presenter, keys, answers, panel, clock, settings};

    Rig() { vm.appear(); }
    QString shown() const
    {
        const auto card = presenter.currentCard();
        return card ? card->sessionId + u' ' + card->id : QString();
    }
};

// A session Claude Code found at its own permission dialog when the app
// started: only the terminal answers it.
model::SessionState restoredAtDialog(const char *session, const char *toolUseId, int second)
{
    model::SessionState s = bashApproval(session, toolUseId, second);
    model::PermissionContext context = *s.phase.permissionContext();
    context.inTerminalDialog = true;
    s.phase = model::SessionPhase::waitingForApproval(context);
    return s;
}

} // namespace

// Which card shows, what opens the panel and who holds the keyboard: the
// rule as a user meets it, row by row.
class TstCardRule : public QObject
{
    Q_OBJECT

private slots:
    // Three requests (a, b, c, in the order they came) and perhaps a session
    // waiting at its prompt; one is answered by key. The card shown next is
    // the asking session's next request, else the oldest request left; a
    // plain wait only once no request is left.
    void cardShownAfterAnAnswer_data()
    {
        QTest::addColumn<QString>("answered"); // the session answered
        QTest::addColumn<int>("requests");     // 1: a only; 3: a, b, c
        QTest::addColumn<bool>("plainWait");
        QTest::addColumn<bool>("sameSessionNext"); // the answered session asks again
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("stays"); // the panel stays open and holds the keyboard
        for (const bool plain : {false, true}) {
            for (const bool next : {false, true}) {
                const char *p = plain ? "plain wait" : "no plain wait";
                const char *n = next ? "same session asks again" : "no next request";
                QTest::addRow("first, %s, %s", p, n)
                    << u"a"_s << 3 << plain << next << (next ? u"a ta2"_s : u"b tb"_s) << true;
                QTest::addRow("middle, %s, %s", p, n)
                    << u"b"_s << 3 << plain << next << (next ? u"b tb2"_s : u"a ta"_s) << true;
                QTest::addRow("last, %s, %s", p, n)
                    << u"c"_s << 3 << plain << next << (next ? u"c tc2"_s : u"a ta"_s) << true;
                QTest::addRow("only, %s, %s", p, n) << u"a"_s << 1 << plain << next
                                                    << (next    ? u"a ta2"_s
                                                        : plain ? u"p input-p-none"_s
                                                                : QString())
                                                    << next;
            }
        }
    }
    void cardShownAfterAnAnswer()
    {
        QFETCH(QString, answered);
        QFETCH(int, requests);
        QFETCH(bool, plainWait);
        QFETCH(bool, sameSessionNext);
        QFETCH(QString, shown);
        QFETCH(bool, stays);
        Rig r;
        r.histories.loaded << u"p"_s;
        const auto list = [&](bool answeredYet) {
            QList<model::SessionState> sessions;
            if (plainWait)
                sessions << waitingForInput(u"p"_s); // waiting since before the requests
            const char *ids[] = {"a", "b", "c"};
            for (int i = 0; i < requests; ++i) {
                const QString id = QString::fromLatin1(ids[i]);
                const QByteArray first = QString(u't' + id).toLatin1();
                const QByteArray second = QString(u't' + id + u'2').toLatin1();
                model::SessionState s = bashApproval(ids[i], first.constData(), i + 1);
                if (id == answered && sameSessionNext) {
                    // It holds a second request (a subagent's, or one asked
                    // alongside), which came after every other.
                    const model::SessionState next = bashApproval(ids[i], second.constData(), 10);
                    s.heldPermissions = {*s.phase.permissionContext(), *next.phase.permissionContext()};
                    if (answeredYet) {
                        s = next;
                        s.heldPermissions = {*next.phase.permissionContext()};
                    }
                } else if (id == answered && answeredYet) {
                    s = session(id); // at work again
                }
                sessions << s;
            }
            return sessions;
        };
        r.presenter.rebuildCards(list(false));
        r.keys.activateForInput(); // a request opened the panel
        QVERIFY(r.holds.held);
        QVERIFY(r.presenter.showCardOfSession(answered));
        r.read();
        QVERIFY(r.press(KeyId::Other, u"1"_s));
        QCOMPARE(r.answers.calls.size(), 1);
        // The reply written, the session moves on; either may come first.
        r.clock.advance(500ms);
        r.presenter.rebuildCards(list(true));
        r.clock.advance(500ms);
        QCOMPARE(r.shown(), shown);
        QCOMPARE(r.panel.open_, stays);
        QCOMPARE(r.holds.held, stays);
    }

    // A session found at Claude Code's own dialog at start-up waits like a
    // session at its prompt: a request that comes after it is shown first.
    void restoredDialogWaitsBehindANewRequest()
    {
        Rig r;
        r.presenter.rebuildCards({restoredAtDialog("old", "t0", 0)});
        r.presenter.rebuildCards({restoredAtDialog("old", "t0", 0), bashApproval("new", "t1", 5)});
        QCOMPARE(r.presenter.cards().first().sessionId, u"new"_s);
        QVERIFY(!ApprovalPresenter::isDecision(r.presenter.cards().last()));
        QVERIFY(r.presenter.showCardOfSession(u"old"_s));
        r.presenter.rebuildCards({restoredAtDialog("old", "t0", 0), bashApproval("new", "t2", 6)});
        QCOMPARE(r.shown(), u"old t0"_s); // the card the user looks at stays
    }
};

QTEST_GUILESS_MAIN(TstCardRule)
#include "tst_cardrule.moc"
