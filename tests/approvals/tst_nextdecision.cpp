#include "approvals/ports.h"
#include "presenterrig.h"
#include "ui/notch/sessionorder.h"

#include <QTest>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;

namespace {

// "X:t1@5:9" is session X holding request t1 since second 5 (several
// requests: "X:t2@5,t1@5:9"), last active at second 9.
model::SessionState heldSession(const QString &held)
{
    const QStringList fields = held.split(u':');
    model::SessionState s = session(fields.at(0));
    for (const QString &request : fields.at(1).split(u',')) {
        const model::SessionPhase phase =
            approvalPhase(request.section(u'@', 0, 0), u"Bash"_s, R"({"command":"npm test"})",
                          t0(request.section(u'@', 1).toInt()));
        s.heldPermissions << *phase.permissionContext();
    }
    s.phase = model::SessionPhase::waitingForApproval(s.heldPermissions.first());
    s.lastActivity = t0(fields.at(2).toInt());
    return s;
}

} // namespace

// Which held request is "the next decision" is one rule, whoever asks: the
// card queue (the card shown first), the approval queue (its first row), the
// session list (the first session) all name the same.
class TstNextDecision : public QObject
{
    Q_OBJECT

private slots:
    void oneOrderEverywhere_data()
    {
        QTest::addColumn<QStringList>("sessions"); // in the published list's order
        QTest::addColumn<QString>("next");         // "session/request"
        QTest::newRow("the oldest, whatever the list's order")
            << QStringList{u"X:t1@9:1"_s, u"Y:t2@2:0"_s} << u"Y/t2"_s;
        QTest::newRow("held at once: the list's order, however recent the other")
            << QStringList{u"X:t1@5:1"_s, u"Y:t2@5:9"_s} << u"X/t1"_s;
        QTest::newRow("a session's two held at once: by tool-use id, whichever came first")
            << QStringList{u"X:toolu_b@5,toolu_a@5:1"_s, u"Y:t2@7:9"_s} << u"X/toolu_a"_s;
    }
    void oneOrderEverywhere()
    {
        QFETCH(QStringList, sessions);
        QFETCH(QString, next);
        QList<model::SessionState> list;
        for (const QString &held : sessions)
            list << heldSession(held);

        PresenterRig rig;
        rig.presenter.rebuildCards(list);
        QVERIFY(!rig.presenter.cards().isEmpty());
        const InputRequest &card = rig.presenter.cards().first();
        QCOMPARE(card.sessionId + u'/' + card.id, next);

        const QList<HeldRequest> queue = heldRequests(list);
        QVERIFY(!queue.isEmpty());
        QCOMPARE(queue.first().sessionId + u'/' + queue.first().context.toolUseId, next);

        const ui::notch::SessionList ordered = ui::notch::sortByUrgency(list);
        QCOMPARE(ordered.first().sessionId, next.section(u'/', 0, 0));
    }
};

QTEST_GUILESS_MAIN(TstNextDecision)
#include "tst_nextdecision.moc"
