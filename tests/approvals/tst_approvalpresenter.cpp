#include "presenterrig.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

struct Rig : PresenterRig
{
    QStringList ids() const
    {
        QStringList out;
        for (const InputRequest &c : presenter.cards())
            out << c.id;
        return out;
    }
};

} // namespace

class TstApprovalPresenter : public QObject
{
    Q_OBJECT

private slots:
    void ordersByReceptionWhateverTheListOrder()
    {
        Rig r;
        r.histories.loaded << QStringLiteral("p");
        r.histories.loaded << QStringLiteral("c");
        r.histories.histories.insert(
            QStringLiteral("c"),
            {assistant(QStringLiteral("a1"), QStringLiteral("Which?\n1. Keep\n2. Drop"))});
        r.clock.advance(10s);
        model::SessionState prompt = waitingForInput(QStringLiteral("p"));
        model::SessionState choices = waitingForInput(QStringLiteral("c"));
        r.presenter.rebuildCards(
            {prompt, bashApproval("late", "t5", 5), choices, bashApproval("early", "t1", 1)});
        QCOMPARE(r.ids(), (QStringList{QStringLiteral("t1"), QStringLiteral("t5"),
                                       QStringLiteral("input-c-a1"), QStringLiteral("input-p-none")}));

        // A prompt with choices keeps the time it was first seen: a request
        // that arrives later queues behind it, however often the queue is
        // rebuilt. A session that only waits at its prompt comes after every
        // decision, whenever it began to wait.
        r.clock.advance(10s);
        r.presenter.rebuildCards({prompt, bashApproval("late", "t5", 5), choices,
                                  bashApproval("early", "t1", 1), bashApproval("new", "t15", 15)});
        QCOMPARE(r.ids(),
                 (QStringList{QStringLiteral("t1"), QStringLiteral("t5"), QStringLiteral("input-c-a1"),
                              QStringLiteral("t15"), QStringLiteral("input-p-none")}));
    }

    // The card on screen stays on screen while it waits: a card that comes
    // before it in the queue, or one that leaves, does not change which card
    // is shown; the session's next card takes its place.
    void currentCardKeptWhileItWaits()
    {
        Rig r;
        r.histories.loaded << QStringLiteral("p");
        r.presenter.rebuildCards({waitingForInput(QStringLiteral("p")), bashApproval("b", "t5", 5)});
        QVERIFY(r.presenter.showCard({QStringLiteral("p"), QStringLiteral("input-p-none")}));
        QCOMPARE(r.presenter.currentIndex(), 1);
        r.presenter.rebuildCards(
            {waitingForInput(QStringLiteral("p")), bashApproval("b", "t5", 5), bashApproval("a", "t1", 1)});
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("input-p-none"));
        QVERIFY(r.presenter.showCard({QStringLiteral("b"), QStringLiteral("t5")}));
        r.presenter.rebuildCards({waitingForInput(QStringLiteral("p")), bashApproval("b", "t5", 5)});
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("t5"));
        r.presenter.rebuildCards({waitingForInput(QStringLiteral("p")), bashApproval("b", "t6", 6)});
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("t6"));
        QVERIFY(!r.presenter.showCard({QStringLiteral("b"), QStringLiteral("t5")}));
    }

    // Three sessions wait (two requests, one prompt); the next list changes
    // one thing. Only a card whose session changed what the card shows is
    // built again; the others are kept as they were, and so is the order.
    void rebuildsOnlyTheChangedCard_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("builds");
        QTest::addColumn<QStringList>("ids");
        const QStringList same{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("input-p-a1")};
        QTest::newRow("nothing the cards show") << QStringLiteral("activity") << 0 << same;
        QTest::newRow("a request's session title") << QStringLiteral("title") << 1 << same;
        QTest::newRow("a new request")
            << QStringLiteral("request") << 1
            << QStringList{QStringLiteral("t2"), QStringLiteral("t9"), QStringLiteral("input-p-a1")};
        QTest::newRow("the prompt's chat")
            << QStringLiteral("chat") << 1
            << QStringList{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("input-p-a2")};
        QTest::newRow("a session stops waiting")
            << QStringLiteral("gone") << 0 << QStringList{QStringLiteral("t2"), QStringLiteral("input-p-a1")};
    }
    void rebuildsOnlyTheChangedCard()
    {
        QFETCH(QString, change);
        Rig r;
        r.clock.advance(10s);
        r.histories.loaded << QStringLiteral("p");
        r.histories.histories.insert(QStringLiteral("p"),
                                     {assistant(QStringLiteral("a1"), QStringLiteral("Done."))});
        QList<model::SessionState> sessions{bashApproval("s1", "t1", 1), bashApproval("s2", "t2", 2),
                                            waitingForInput(QStringLiteral("p"))};
        r.presenter.rebuildCards(sessions);
        QCOMPARE(r.presenter.cardBuilds(), 3);
        const InputRequest untouched = r.presenter.cards().at(1);
        QSignalSpy changed(&r.presenter, &ApprovalPresenter::cardsChanged);

        if (change == u"activity") {
            sessions[0].lastActivity = t0(50);
        } else if (change == u"title") {
            sessions[0].conversationInfo->summary = QStringLiteral("Release prep");
        } else if (change == u"request") {
            sessions[0] = bashApproval("s1", "t9", 9);
        } else if (change == u"chat") {
            model::ChatItemList chat = r.histories.histories.value(QStringLiteral("p"));
            chat.append(assistant(QStringLiteral("a2"), QStringLiteral("And the docs.")));
            r.histories.histories.insert(QStringLiteral("p"), chat);
        } else if (change == u"gone") {
            sessions[0].phase = model::SessionPhase::processing();
        }
        r.presenter.rebuildCards(sessions);
        QTEST(int(r.presenter.cardBuilds() - 3), "builds");
        QTEST(r.ids(), "ids");
        QCOMPARE(changed.size(), change == u"activity" ? 0 : 1);
        const qsizetype at = r.ids().indexOf(QStringLiteral("t2"));
        QVERIFY(sameContent(r.presenter.cards().at(at), untouched));
        // The kept card is the one built before, not a copy built again.
        QCOMPARE(r.presenter.cards().at(at).message.constData(), untouched.message.constData());
    }

    void promptWaitsForItsHistory()
    {
        Rig r;
        const model::SessionState prompt = waitingForInput(QStringLiteral("p"));
        r.presenter.rebuildCards({prompt});
        QVERIFY(r.presenter.cards().isEmpty());
        r.histories.loaded << QStringLiteral("p");
        r.histories.histories.insert(QStringLiteral("p"),
                                     {assistant(QStringLiteral("a1"), QStringLiteral("Done?"))});
        r.presenter.rebuildCards({prompt});
        QCOMPARE(r.ids(), QStringList{QStringLiteral("input-p-a1")});
    }

    void handledCardsStayAwayUntilTheSessionMovesOn()
    {
        Rig r;
        r.histories.loaded << QStringLiteral("p");
        const QList<model::SessionState> both{bashApproval("s", "t1", 1),
                                              waitingForInput(QStringLiteral("p"))};
        r.presenter.rebuildCards(both);
        r.presenter.markHandled({QStringLiteral("s"), QStringLiteral("t1")});
        r.presenter.markHandled({QStringLiteral("p"), QStringLiteral("input-p-none")});
        QVERIFY(r.presenter.cards().isEmpty());
        r.presenter.rebuildCards(both);
        QVERIFY2(r.presenter.cards().isEmpty(), "an answered prompt came back");

        // Once neither session presents its card, the ids are forgotten.
        r.presenter.rebuildCards({session(QStringLiteral("s")), session(QStringLiteral("p"))});
        r.presenter.rebuildCards(both);
        QCOMPARE(r.ids().size(), 2);
    }

    // Two sessions hold requests under the same tool-use id (ids come from
    // outside). Each step either publishes a list ("list A B": A's request
    // at 1 s, B's at 2 s, "A@5" asks again at 5 s, "-" none) or answers a
    // session's card; after each, the sessions whose cards are shown, in
    // queue order.
    void sessionsSharingAToolUseId_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("lastIsNew"); // a card arrived with the last step
        QTest::newRow("A answered, then B arrives")
            << QStringList{u"list A"_qs, u"answer A"_qs, u"list A B"_qs}
            << QStringList{u"A"_qs, u""_qs, u"B"_qs} << true;
        QTest::newRow("B waits, then A answered")
            << QStringList{u"list A B"_qs, u"answer A"_qs, u"list A B"_qs}
            << QStringList{u"A B"_qs, u"B"_qs, u"B"_qs} << false;
        QTest::newRow("B arrives while A is shown")
            << QStringList{u"list A"_qs, u"list A B"_qs} << QStringList{u"A"_qs, u"A B"_qs} << true;
        QTest::newRow("B answered, A stays") << QStringList{u"list A B"_qs, u"answer B"_qs, u"list B A"_qs}
                                             << QStringList{u"A B"_qs, u"A"_qs, u"A"_qs} << false;
        // The same session sending the answered id again: kept away while
        // the session still presents that request, shown once it moved on.
        QTest::newRow("A asks again while still holding the id")
            << QStringList{u"list A"_qs, u"answer A"_qs, u"list A@5"_qs}
            << QStringList{u"A"_qs, u""_qs, u""_qs} << false;
        QTest::newRow("A asks again after moving on")
            << QStringList{u"list A"_qs, u"answer A"_qs, u"list -"_qs, u"list A@5"_qs}
            << QStringList{u"A"_qs, u""_qs, u""_qs, u"A"_qs} << true;
        QTest::newRow("A moves on while B holds the id, then asks again")
            << QStringList{u"list A B"_qs, u"answer A"_qs, u"list B"_qs, u"list A@5 B"_qs}
            << QStringList{u"A B"_qs, u"B"_qs, u"B"_qs, u"B A"_qs} << true;
    }
    void sessionsSharingAToolUseId()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QFETCH(bool, lastIsNew);
        Rig r;
        const QString id = QStringLiteral("toolu_same");
        for (qsizetype step = 0; step < steps.size(); ++step) {
            const QStringList words = steps.at(step).split(u' ');
            if (words.first() == u"answer") {
                r.presenter.markHandled({words.at(1), id});
            } else {
                QList<model::SessionState> list;
                for (const QString &w : words.mid(1)) {
                    if (w == u"-")
                        continue;
                    const QString sessionId = w.left(1);
                    const int second = w.size() > 2 ? w.mid(2).toInt() : (sessionId == u"A" ? 1 : 2);
                    list << waitingForApproval(sessionId, id, QStringLiteral("Bash"),
                                               "{\"command\":\"ls -la\"}", t0(second));
                }
                r.presenter.rebuildCards(list);
            }
            QStringList sessions;
            for (const InputRequest &c : r.presenter.cards())
                sessions << c.sessionId;
            QVERIFY2(sessions.join(u' ') == shown.at(step),
                     qPrintable(steps.at(step) + QStringLiteral(": ") + sessions.join(u' ')));
        }
        QCOMPARE(r.presenter.hasNewUnsnoozedCards(), lastIsNew);
    }

    void newCardDetection()
    {
        Rig r;
        r.histories.loaded << QStringLiteral("p");
        const model::SessionState prompt = waitingForInput(QStringLiteral("p"));
        r.presenter.rebuildCards({bashApproval("s", "t1", 1)});
        QVERIFY(r.presenter.hasNewUnsnoozedCards());
        r.presenter.rebuildCards({bashApproval("s", "t1", 1)});
        QVERIFY(!r.presenter.hasNewUnsnoozedCards());
        r.presenter.rebuildCards({bashApproval("s", "t1", 1), prompt});
        QVERIFY(r.presenter.hasNewUnsnoozedCards());
        // An unchanged waiting session is no new card, rebuilt later or not.
        r.clock.advance(5s);
        r.presenter.rebuildCards({bashApproval("s", "t1", 1), prompt});
        QVERIFY(!r.presenter.hasNewUnsnoozedCards());
        r.histories.histories.insert(QStringLiteral("p"),
                                     {assistant(QStringLiteral("a2"), QStringLiteral("Next?"))});
        r.presenter.rebuildCards({bashApproval("s", "t1", 1), prompt});
        QVERIFY(r.presenter.hasNewUnsnoozedCards());
    }

    // The cards are told changed only when one is: a publication that changes
    // no card (another session's turn, the same list again) redraws nothing.
    void cardsAnnouncedOnlyWhenTheyChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("announced");
        QTest::newRow("the same sessions again") << 0 << false;
        QTest::newRow("another session works") << 1 << false;
        QTest::newRow("a new request") << 2 << true;
        QTest::newRow("the prompt's message") << 3 << true;
        QTest::newRow("a session's title") << 4 << true;
    }
    void cardsAnnouncedOnlyWhenTheyChange()
    {
        QFETCH(int, change);
        QFETCH(bool, announced);
        Rig r;
        r.histories.loaded << QStringLiteral("p");
        r.histories.histories.insert(QStringLiteral("p"),
                                     {assistant(QStringLiteral("a1"), QStringLiteral("Go?"))});
        QList<model::SessionState> sessions{bashApproval("s", "t1", 1), waitingForInput(QStringLiteral("p"))};
        r.presenter.rebuildCards(sessions);
        QSignalSpy changed(&r.presenter, &ApprovalPresenter::cardsChanged);
        r.clock.advance(3s);
        switch (change) {
        case 1:
            sessions << session(QStringLiteral("busy"));
            sessions.last().phase = model::SessionPhase::processing();
            break;
        case 2:
            sessions << bashApproval("other", "t2", 2);
            break;
        case 3:
            r.histories.histories.insert(QStringLiteral("p"),
                                         {assistant(QStringLiteral("a1"), QStringLiteral("Go on?"))});
            break;
        case 4:
            sessions[0].conversationInfo->summary = QStringLiteral("Renamed");
            break;
        }
        r.presenter.rebuildCards(sessions);
        QCOMPARE(changed.count(), announced ? 1 : 0);
    }

    void indexClampsAndWraps()
    {
        Rig r;
        r.presenter.rebuildCards(
            {bashApproval("a", "t1", 1), bashApproval("b", "t2", 2), bashApproval("c", "t3", 3)});
        r.presenter.showPreviousCard();
        QCOMPARE(r.presenter.currentIndex(), 2);
        r.presenter.showNextCard();
        QCOMPARE(r.presenter.currentIndex(), 0);
        // Answering the last card moves at once to the oldest request left.
        r.presenter.showPreviousCard();
        r.presenter.markHandled({QStringLiteral("c"), QStringLiteral("t3")});
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("t1"));
        r.presenter.rebuildCards({bashApproval("a", "t1", 1)});
        QCOMPARE(r.presenter.currentIndex(), 0);
        r.presenter.showNextCard();
        QCOMPARE(r.presenter.currentIndex(), 0);
        r.presenter.markHandled({QStringLiteral("a"), QStringLiteral("t1")});
        QCOMPARE(r.presenter.currentIndex(), 0);
        QVERIFY(!r.presenter.currentCard());
    }

    void showCardOfSession()
    {
        Rig r;
        r.presenter.rebuildCards(
            {bashApproval("a", "t1", 1), bashApproval("b", "t2", 2), bashApproval("c", "t3", 3)});
        QVERIFY(r.presenter.showCardOfSession(QStringLiteral("b")));
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("t2"));
        // A session without a card leaves the current one.
        QVERIFY(!r.presenter.showCardOfSession(QStringLiteral("z")));
        QCOMPARE(r.presenter.currentCard()->id, QStringLiteral("t2"));
    }

    // The queue is kept in order piece by piece as cards come, go and
    // change; after each step of a long mixed run that changes a card it must
    // be the queue a presenter that sees only the resulting list builds from
    // scratch (ties in time ordered by the list), and it is announced exactly
    // when it changed.
    void queueMatchesAFullRebuild_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("sessionCount");
        // Named: a list that kept its order comes with the places that
        // changed, as the session store publishes it.
        QTest::addColumn<bool>("named");
        for (const bool named : {false, true}) {
            for (const auto &[seed, count] : {std::pair{1u, 4}, {2u, 9}, {3u, 16}, {4u, 16}, {5u, 30}})
                QTest::addRow("seed %u, %d sessions%s", seed, count, named ? ", changes named" : "")
                    << seed << count << named;
        }
    }
    void queueMatchesAFullRebuild()
    {
        QFETCH(quint32, seed);
        QFETCH(int, sessionCount);
        QFETCH(bool, named);
        QRandomGenerator random(seed);
        Rig r;
        QList<model::SessionState> sessions;
        for (int i = 0; i < sessionCount; ++i)
            sessions << session(QStringLiteral("s%1").arg(i));
        QList<model::SessionState> outside; // sessions taken out of the list, to come back
        int nextId = 0;
        for (int step = 0; step < 300; ++step) {
            const QString what = QString::number(step);
            QList<qsizetype> changedPlaces; // stays empty for a list that moved
            bool moved = false;
            const auto pick = [&] {
                const int at = int(random.bounded(int(sessions.size())));
                changedPlaces << at;
                return at;
            };
            switch (random.bounded(10)) {
            case 0:
            case 1: { // a request, often at the same second as others
                model::SessionState &s = sessions[pick()];
                s.phase = approvalPhase(QStringLiteral("t%1").arg(nextId++), QStringLiteral("Bash"),
                                        "{\"command\":\"ls\"}", t0(int(random.bounded(4))));
                s.heldPermissions = {*s.phase.permissionContext()};
                break;
            }
            case 8: // one more request held beside it (a subagent's, a parallel call's)
                if (model::SessionState &s = sessions[pick()]; s.phase.permissionContext()) {
                    s.heldPermissions
                        << *approvalPhase(QStringLiteral("t%1").arg(nextId++), QStringLiteral("Bash"),
                                          "{\"command\":\"pwd\"}", t0(int(random.bounded(4))))
                                .permissionContext();
                    if (random.bounded(3) == 0) { // the first one answered
                        s.heldPermissions.removeFirst();
                        s.phase = model::SessionPhase::waitingForApproval(s.heldPermissions.first());
                    }
                }
                break;
            case 2: // the same request again, at another time
                if (model::SessionState &s = sessions[pick()]; const auto *p = s.phase.permissionContext())
                    s.phase = approvalPhase(p->toolUseId, p->toolName, "{\"command\":\"ls\"}",
                                            t0(int(random.bounded(4))));
                break;
            case 3: // a turn ends: a prompt over the session's chat
            {
                model::SessionState &s = sessions[pick()];
                s.phase = model::SessionPhase::waitingForInput();
                r.histories.loaded << s.sessionId;
                break;
            }
            case 4: { // a chat grows without the list changing
                const QString id = sessions.at(pick()).sessionId;
                model::ChatItemList chat = r.histories.histories.value(id);
                chat.append(assistant(QStringLiteral("a%1").arg(nextId++), QStringLiteral("Done.")));
                r.histories.histories.insert(id, chat);
                break;
            }
            case 5: // the session works
                sessions[pick()].phase = model::SessionPhase::processing();
                break;
            case 6: // what a card shows changes
                sessions[pick()].conversationInfo->summary = what;
                break;
            case 7: // the list is reordered
                sessions.swapItemsAt(pick(), pick());
                moved = true;
                break;
            default: // a session leaves the list, comes back, or is listed twice
                moved = true;
                if (random.bounded(5) == 0)
                    sessions.insert(int(random.bounded(int(sessions.size()) + 1)), sessions.at(pick()));
                else if (!outside.isEmpty() && (sessions.size() < 2 || random.bounded(2)))
                    sessions.insert(int(random.bounded(int(sessions.size()) + 1)), outside.takeFirst());
                else
                    outside << sessions.takeAt(pick());
                break;
            }
            const QList<InputRequest> before = r.presenter.cards();
            const qsizetype builds = r.presenter.cardBuilds();
            QSignalSpy announced(&r.presenter, &ApprovalPresenter::cardsChanged);
            if (named && !moved) {
                std::sort(changedPlaces.begin(), changedPlaces.end());
                changedPlaces.erase(std::unique(changedPlaces.begin(), changedPlaces.end()),
                                    changedPlaces.end());
                r.presenter.rebuildCards(sessions, changedPlaces);
            } else {
                r.presenter.rebuildCards(sessions);
            }
            const QList<InputRequest> &cards = r.presenter.cards();
            const bool changed =
                !std::equal(cards.cbegin(), cards.cend(), before.cbegin(), before.cend(), sameContent);
            QCOMPARE(announced.size(), changed ? 1 : 0);
            // A list that changes no card (only its order, say) leaves the
            // queue as it was.
            if (r.presenter.cardBuilds() == builds && cards.size() == before.size())
                continue;

            Rig fresh;
            fresh.histories.loaded = r.histories.loaded;
            fresh.histories.histories = r.histories.histories;
            fresh.presenter.rebuildCards(sessions);
            QCOMPARE(r.ids(), fresh.ids());
            QVERIFY2(std::equal(cards.cbegin(), cards.cend(), fresh.presenter.cards().cbegin(),
                                fresh.presenter.cards().cend(), sameContent),
                     qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }
};

QTEST_GUILESS_MAIN(TstApprovalPresenter)
#include "tst_approvalpresenter.moc"
