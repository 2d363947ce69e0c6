/*
 * Tests the session list in three layers: the urgency order from sortByUrgency, the merging of
 * successive session lists into SessionListModel, and the keyboard, click and row actions of
 * SessionListController. Sessions are written in a compact "id:phase:minute[:userMinute]" form and
 * built with the test helpers session and at. The model tests attach QAbstractItemModelTester,
 * which checks every signal the model emits. They derive the expected rows from sortByUrgency
 * split into activeSessions and completedSessions, so they check the merge rather than the ranking
 * rules. The controller tests drive a ListNavigation and compare the strings it records, such as
 * "card w" or "close".
 */
#include "listnavigation.h"
#include "randomruns.h"
#include "sessions.h"
#include "ui/notch/sessionlistcontroller.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace halcyra;
using namespace Qt::StringLiterals;
using namespace halcyra::ui::notch;
using halcyra::testing::at;
using halcyra::testing::session;

namespace {

// u"id:phase:minute[:userMinute]"_s entries, in the monitor's order.
QList<model::SessionState> sessionsFrom(const QStringList &shorthands)
{
    // The string is split on ':', so a phase such as "approval@9" stays one part and is handed to
    // session whole. A missing minute reads as an empty string and becomes 0.
    QList<model::SessionState> out;
    for (const QString &shorthand : shorthands) {
        const QStringList parts = shorthand.split(u':');
        model::SessionState s = session(parts[0], parts[1], parts.value(2).toInt());
        // A fourth field sets the user's last message time. For example, "x:processing:50:1" is
        // active at minute 50, but the user last wrote at minute 1.
        if (parts.size() > 3)
            s.conversationInfo->lastUserMessageDate = at(parts[3].toInt());
        out.append(s);
    }
    return out;
}

// These ids are compared with the model's rows, so order mistakes show up as differing lists.
QStringList ids(const QList<model::SessionState> &sessions)
{
    QStringList out;
    for (const model::SessionState &s : sessions)
        out.append(s.id());
    return out;
}

// The ids are read through data() with IdRole, the same path a view uses, rather than from any
// internal list.
QStringList modelIds(const SessionListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), SessionListModel::IdRole).toString());
    return out;
}

} // namespace

class TestSessionList : public QObject
{
    Q_OBJECT

private slots:
    void urgencyOrder_data()
    {
        QTest::addColumn<QStringList>("sessions");
        QTest::addColumn<QStringList>("expected");
        // Ended session e is missing from the expected result. Approval a leads even though its
        // minute is 0, the lowest.
        QTest::newRow("rank first, ended dropped")
            << QStringList{u"i:idle:9"_s, u"p:processing:1"_s, u"e:ended:9"_s, u"a:approval:0"_s,
                           u"c:compacting:2"_s}
            << QStringList{u"a"_s, u"c"_s, u"p"_s, u"i"_s};
        // The session held at an approval comes before the one waiting at its prompt.
        QTest::newRow("held requests first, then those waiting at their prompt")
            << QStringList{u"a:approval:1"_s, u"w:input:5"_s} << QStringList{u"a"_s, u"w"_s};
        // As the card queue answers them: the oldest request first, however
        // recently its session was active.
        QTest::newRow("held requests oldest first")
            << QStringList{u"n:approval@9:1"_s, u"o:approval@2:8"_s, u"m:approval@5:9"_s, u"w:input:7"_s,
                           u"v:input:9"_s}
            << QStringList{u"o"_s, u"m"_s, u"n"_s, u"v"_s, u"w"_s};
        // y comes first, so x's user message at minute 1 ranks it instead of its activity at
        // minute 50.
        QTest::newRow("the user's last message beats last activity")
            << QStringList{u"x:processing:50:1"_s, u"y:processing:2"_s} << QStringList{u"y"_s, u"x"_s};
        QTest::newRow("ties keep the monitor's order")
            << QStringList{u"m:idle:3"_s, u"n:idle:3"_s, u"o:idle:3"_s}
            << QStringList{u"m"_s, u"n"_s, u"o"_s};
        // An empty list must sort to an empty list without touching any element.
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void urgencyOrder()
    {
        QFETCH(QStringList, sessions);
        // QTEST compares the sorted ids with the row's "expected" column.
        QTEST(ids(sortByUrgency(sessionsFrom(sessions))), "expected");
    }

    // Successive lists merge into the model by id; the tester checks every signal.
    void modelMergesById_data()
    {
        QTest::addColumn<QList<QStringList>>("steps");
        QTest::addColumn<bool>("showCompleted");
        // The steps add c, then change phases in place, then drop a and end c. The last, empty
        // step removes every remaining row.
        QTest::newRow("join, move, change, leave")
            << QList<QStringList>{{u"a:processing:1"_s, u"b:idle:2"_s},
                                  {u"a:processing:1"_s, u"b:idle:2"_s, u"c:approval:3"_s},
                                  {u"a:input:1"_s, u"b:processing:4"_s, u"c:processing:3"_s},
                                  {u"b:processing:4"_s, u"c:ended:3"_s},
                                  {}}
            << false;
        // With completed sessions shown, the idle ones stay in the model after the active group,
        // so rows move between the groups instead of leaving.
        QTest::newRow("with the completed group shown")
            << QList<QStringList>{{u"a:idle:1"_s, u"b:idle:2"_s, u"c:processing:1"_s},
                                  {u"a:processing:5"_s, u"b:idle:2"_s, u"c:idle:1"_s},
                                  {u"c:idle:9"_s, u"b:idle:2"_s, u"a:idle:5"_s}}
            << true;
    }
    // Each step is compared with the same split of sortByUrgency into active and then completed
    // sessions, so this test checks only that merging reaches those rows and phases.
    void modelMergesById()
    {
        QFETCH(QList<QStringList>, steps);
        QFETCH(bool, showCompleted);
        SessionListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A merge must use row inserts, moves and removals. A reset would pass the id comparison
        // but would rebuild every delegate, so the count must stay 0.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // This is set before the first list, so from the first step the completed group is either
        // part of the rows or not.
        model.setShowCompleted(showCompleted);
        for (const QStringList &step : steps) {
            const auto list = sessionsFrom(step);
            model.setInstances(list);
            const auto sorted = sortByUrgency(list);
            auto expected = activeSessions(sorted);
            if (showCompleted)
                expected += completedSessions(sorted);
            QCOMPARE(modelIds(model), ids(expected));
            for (int row = 0; row < model.rowCount(); ++row)
                QCOMPARE(model.data(model.index(row), SessionListModel::PhaseRole).toString(),
                         expected[row].phase.name());
        }
        QCOMPARE(resets.count(), 0);
    }

    // A list that names the sessions it changed updates only their rows, and
    // ends where a full merge of the whole list does: after each step of a
    // random run both models show the same rows, and a changed session's row
    // kept its identity (it moved; it was not removed and inserted).
    void updateMatchesAFullMerge_data() { halcyra::testing::addSeedRows(5); }
    // The seed comes from the data row, so a failing run can be replayed exactly.
    void updateMatchesAFullMerge()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // approval@1 and approval@2 give requests distinct held times, so the held-request
        // ordering is exercised alongside phases and minutes.
        const QStringList phases{u"approval"_s,   u"approval@1"_s, u"approval@2"_s, u"input"_s,
                                 u"processing"_s, u"compacting"_s, u"idle"_s,       u"ended"_s};
        SessionListModel updated, merged;
        QAbstractItemModelTester tester(&updated, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A QMap iterates in key order, so listOf hands both models the sessions sorted by id,
        // standing in for the monitor's order.
        QMap<QString, model::SessionState> byId; // the monitor's order: by id
        const auto listOf = [&byId] { return QList<model::SessionState>(byId.cbegin(), byId.cend()); };
        for (int step = 0; step < 300; ++step) {
            // Ids run from s00 to s09, so most steps hit an id already present and change it
            // rather than add it.
            const QString id = u"s%1"_s.arg(random.bounded(10), 2, 10, QChar(u'0'));
            QSet<QString> touched{id};
            // About one step in six removes the id, which may or may not be present.
            if (random.bounded(6) == 0) {
                byId.remove(id);
            } else {
                // Often at the same minute as others: the monitor's order decides.
                model::SessionState s =
                    session(id, phases.at(int(random.bounded(phases.size()))), int(random.bounded(3)));
                // About one changed session in three also gets a user message time, which outranks
                // its last activity in the order.
                if (random.bounded(3) == 0)
                    s.conversationInfo->lastUserMessageDate = at(int(random.bounded(3)));
                byId.insert(id, s);
            }
            // About one step in eight also changes a second session's activity. That id is marked
            // touched even when it is absent, so updateInstances must tolerate naming a session
            // the list lacks.
            if (random.bounded(8) == 0) { // a second session in the same publication
                const QString other = u"s%1"_s.arg(random.bounded(10), 2, 10, QChar(u'0'));
                if (byId.contains(other))
                    byId[other].lastActivity = at(int(random.bounded(3)));
                touched.insert(other);
            }
            // About one step in twenty flips whether completed sessions are shown, identically on
            // both models, so their rows stay comparable.
            if (random.bounded(20) == 0) {
                const bool show = !updated.showCompleted();
                updated.setShowCompleted(show);
                merged.setShowCompleted(show);
            }
            const QList<model::SessionState> list = listOf();
            // places maps each session id to its index in this list, the lookup updateInstances
            // receives alongside the list.
            auto places = std::make_shared<SessionListModel::Places>();
            for (qsizetype i = 0; i < list.size(); ++i)
                places->insert(list.at(i).sessionId, i);

            // The persistent index is taken before the update, so it follows the row through any
            // move the model reports.
            const int row = modelIds(updated).indexOf(id);
            const QPersistentModelIndex kept(row >= 0 ? updated.index(row) : QModelIndex());
            // updated gets the incremental path, naming only the touched ids, while merged gets a
            // full merge of the same list. Each step's comparisons then hold the incremental path
            // to the full merge.
            updated.updateInstances(list, places, touched);
            merged.setInstances(list);

            QCOMPARE(modelIds(updated), modelIds(merged));
            QCOMPARE(updated.displayedSessions(), merged.displayedSessions());
            QCOMPARE(updated.activeCount(), merged.activeCount());
            QCOMPARE(updated.completedCount(), merged.completedCount());
            QCOMPARE(updated.hasSessions(), merged.hasSessions());
            for (int r = 0; r < updated.rowCount(); ++r)
                QCOMPARE(updated.data(updated.index(r), SessionListModel::CompletedRole),
                         merged.data(merged.index(r), SessionListModel::CompletedRole));
            const int now = modelIds(updated).indexOf(id);
            // The persistent index lands on the new row only if the model moved the row. A removal
            // followed by an insertion would leave it invalid.
            if (row >= 0 && now >= 0) // still shown: the same row, moved
                QCOMPARE(kept.row(), now);
        }
    }

    void completedGroupToggles()
    {
        SessionListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // a and c are idle and so completed, which leaves only processing b shown while the group
        // is hidden.
        model.setInstances(sessionsFrom({u"a:idle:1"_s, u"b:processing:1"_s, u"c:idle:2"_s}));
        QCOMPARE(modelIds(model), (QStringList{u"b"_s}));
        QCOMPARE(model.completedCount(), 2);
        model.toggleCompleted();
        // Once shown, completed sessions follow the active ones, and c (minute 2) comes before a
        // (minute 1).
        QCOMPARE(modelIds(model), (QStringList{u"b"_s, u"c"_s, u"a"_s}));
        QVERIFY(model.data(model.index(1), SessionListModel::CompletedRole).toBool());
        QVERIFY(!model.data(model.index(0), SessionListModel::CompletedRole).toBool());
        model.setInstances({});
        QVERIFY(!model.hasSessions());
        // Emptying the list does not switch the completed group off again.
        QVERIFY(model.showCompleted()); // kept while the group is empty
    }

    // A row that crosses into or out of the completed group (its session
    // stays) is reported changed, so a view reading "completed" follows.
    void completedFlagFollowsTheGroup()
    {
        SessionListModel model;
        // Completed sessions are shown from the start, so a keeps its row when it goes idle and
        // only its group changes.
        model.setShowCompleted(true);
        model.setInstances(sessionsFrom({u"a:processing:2"_s, u"b:idle:1"_s}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // a moves from active to completed, yet stays first because its minute 2 is later than b's
        // minute 1.
        model.setInstances(sessionsFrom({u"a:idle:2"_s, u"b:idle:1"_s}));
        QCOMPARE(modelIds(model), (QStringList{u"a"_s, u"b"_s}));
        QVERIFY(model.data(model.index(0), SessionListModel::CompletedRole).toBool());
        bool told = false;
        for (const QList<QVariant> &args : std::as_const(changed)) {
            const auto roles = args.at(2).value<QList<int>>();
            // An empty roles list in dataChanged means every role changed, which also counts as
            // telling the view.
            told |= args.at(0).toModelIndex().row() == 0 &&
                    (roles.isEmpty() || roles.contains(SessionListModel::CompletedRole));
        }
        QVERIFY(told);
        // An unchanged list reports nothing.
        changed.clear();
        // Merging an identical list must emit no dataChanged, so unchanged rows are never
        // re-bound.
        model.setInstances(sessionsFrom({u"a:idle:2"_s, u"b:idle:1"_s}));
        QCOMPARE(changed.count(), 0);
    }

    // A publication re-binds only what a row shows differently: every role
    // whose value changed is reported, a change the row does not show (the
    // chat growing) reports nothing, and a new title does not re-bind the
    // status line. Both ways in: a whole list, and one naming the session.
    void rowsRebindOnlyWhatChanged_data()
    {
        QTest::addColumn<std::function<void(model::SessionState &)>>("change");
        QTest::addColumn<QList<int>>("reported");    // these at least
        QTest::addColumn<QList<int>>("notReported"); // never these
        using R = SessionListModel;
        // A new chat item changes nothing the row shows, so the row's reported roles are empty and
        // no dataChanged may be emitted at all.
        QTest::newRow("the chat grows") << std::function<void(model::SessionState &)>([](model::SessionState
                                                                                             &s) {
            s.chatItems.append(model::ChatHistoryItem{u"i1"_s, model::AssistantChatText{u"Done."_s}, at(1)});
        }) << QList<int>{} << QList<int>{R::TitleRole, R::StatusTextRole, R::PhaseRole};
        QTest::newRow("a new title") << std::function<void(model::SessionState &)>(
                                            [](model::SessionState &s) {
                                                // The new summary changes the title only, so the
                                                // status text, phase and accent must not be
                                                // reported.
                                                s.conversationInfo->summary = u"**Fix** the login"_s;
                                            })
                                     << QList<int>{R::TitleRole}
                                     << QList<int>{R::StatusTextRole, R::PhaseRole, R::AccentRole};
        // Waiting for input changes the phase, the status text and the needs-user flag, but not
        // the title.
        QTest::newRow("waits for input")
            << std::function<void(model::SessionState &)>(
                   [](model::SessionState &s) { s.phase = model::SessionPhase::waitingForInput(); })
            << QList<int>{R::PhaseRole, R::StatusTextRole, R::NeedsUserRole} << QList<int>{R::TitleRole};
    }
    void rowsRebindOnlyWhatChanged()
    {
        QFETCH(std::function<void(model::SessionState &)>, change);
        QFETCH(QList<int>, reported);
        QFETCH(QList<int>, notReported);
        // Both ways a list reaches the model must report the same roles: a whole list through
        // setInstances, and one naming session a through updateInstances.
        for (const bool named : {false, true}) {
            SessionListModel model;
            const QList<model::SessionState> before{session(u"a"_s, u"processing"_s, 1)};
            model.setInstances(before);
            QList<model::SessionState> after = before;
            change(after[0]);
            // Every role is read before the change, so the check below can find each value that
            // actually changed.
            const auto roles = model.roleNames().keys();
            QHash<int, QVariant> was;
            for (const int role : roles)
                was.insert(role, model.data(model.index(0), role));
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            if (named)
                model.updateInstances(
                    after, std::make_shared<SessionListModel::Places>(SessionListModel::Places{{u"a"_s, 0}}),
                    {u"a"_s});
            else
                model.setInstances(after);
            QSet<int> told;
            bool all = false;
            for (const QList<QVariant> &args : std::as_const(changed)) {
                const auto list = args.at(2).value<QList<int>>();
                // A signal with an empty roles list would re-bind every role, so the test rejects
                // it outright.
                all |= list.isEmpty();
                told.unite(QSet<int>(list.cbegin(), list.cend()));
            }
            QVERIFY2(!all, "every role re-bound");
            // Any role whose value differs from its snapshot must have been reported, even one the
            // data row does not name.
            for (const int role : roles) {
                if (model.data(model.index(0), role) != was.value(role))
                    QVERIFY2(told.contains(role), model.roleNames().value(role).constData());
            }
            for (const int role : std::as_const(reported))
                QVERIFY2(told.contains(role), model.roleNames().value(role).constData());
            for (const int role : std::as_const(notReported))
                QVERIFY2(!told.contains(role), model.roleNames().value(role).constData());
            if (reported.isEmpty())
                QCOMPARE(changed.count(), 0);
            // Even when nothing is reported, the model must hold the changed session itself.
            QCOMPARE(model.sessionAt(0), std::optional(after[0]));
        }
    }

    // Keys over three rows: the highlight never wraps, Return opens the card
    // of a waiting session, the chat otherwise, the terminal with Control.
    void keyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("calls");
        const int none = Qt::NoModifier;
        // The list sorts to w, p, c, so the waiting w starts highlighted at row 0 and Return opens
        // its card.
        QTest::newRow("Return on the top waiting row opens its card")
            << QList<int>{Qt::Key_Return} << none << 0 << QStringList{u"card w"_s};
        QTest::newRow("Down then Return opens a chat")
            << QList<int>{Qt::Key_Down, Qt::Key_Return} << none << 1 << QStringList{u"chat p"_s};
        // With three rows the highlight stops at row 2. The two extra Down presses are still
        // reported as handled.
        QTest::newRow("Down stops at the last row")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << none << 2
            << QStringList{};
        QTest::newRow("Up stops at the first row")
            << QList<int>{Qt::Key_Up, Qt::Key_Up} << none << 0 << QStringList{};
        // Control turns Return into going to the terminal, and the panel is then closed.
        QTest::newRow("Control-Return goes to the terminal and closes")
            << QList<int>{Qt::Key_Down, Qt::Key_Return} << int(Qt::ControlModifier) << 1
            << QStringList{u"terminal p"_s, u"close"_s};
        QTest::newRow("Escape closes") << QList<int>{Qt::Key_Escape} << none << 0 << QStringList{u"close"_s};
    }
    void keyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, modifiers);
        halcyra::testing::ListNavigation navigation;
        // The same ListNavigation serves as the navigation target and supplies the actions, so
        // every outcome lands in its calls list.
        SessionListController list(navigation, navigation.actions());
        list.setInstances(sessionsFrom({u"p:processing:1"_s, u"w:input:1"_s, u"c:compacting:0"_s}));
        // The list is made to appear before any key is sent.
        list.appear();
        for (int key : keys)
            QVERIFY(list.keyboard()->handleKey(key, modifiers));
        QTEST(list.keyboard()->focusedIndex(), "focused");
        QTEST(navigation.calls, "calls");
    }

    void otherKeysPassAndStoppedListTakesNone()
    {
        halcyra::testing::ListNavigation navigation;
        SessionListController list(navigation, navigation.actions());
        list.setInstances(sessionsFrom({u"p:processing:1"_s}));
        list.appear();
        // A key the list does not use is passed on and triggers nothing.
        QVERIFY(!list.keyboard()->handleKey(Qt::Key_A, Qt::NoModifier));
        list.disappear();
        // After disappear, even Return is not taken.
        QVERIFY(!list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier));
        QVERIFY(navigation.calls.isEmpty());
    }

    // The highlight is a position: kept while in range when the order changes,
    // pulled back to the last row when the list shrinks below it.
    void highlightFollowsDisplayedIds()
    {
        halcyra::testing::ListNavigation navigation;
        SessionListController list(navigation, navigation.actions());
        // Minutes 3, 2 and 1 order the rows a, b, c.
        list.setInstances(sessionsFrom({u"a:processing:3"_s, u"b:processing:2"_s, u"c:processing:1"_s}));
        list.appear();
        list.keyboard()->handleKey(Qt::Key_Down, Qt::NoModifier);
        list.keyboard()->handleKey(Qt::Key_Down, Qt::NoModifier);
        QCOMPARE(list.keyboard()->focusedIndex(), 2);
        list.setInstances(sessionsFrom({u"a:processing:3"_s, u"b:processing:2"_s}));
        // The list shrinks below the highlight, so it is pulled back to the last row, 1.
        QCOMPARE(list.keyboard()->focusedIndex(), 1);
        // b's minute 9 reorders the rows to b, a. The highlight keeps position 1, which now holds
        // a, so Return opens a's chat.
        list.setInstances(sessionsFrom({u"a:processing:3"_s, u"b:processing:9"_s}));
        QCOMPARE(list.keyboard()->focusedIndex(), 1);
        list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(navigation.calls, (QStringList{u"chat a"_s}));
        // An empty list puts the highlight at 0. Return is still taken but records no call, as the
        // size check below confirms.
        list.setInstances({});
        QCOMPARE(list.keyboard()->focusedIndex(), 0);
        QVERIFY(list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier));
        QCOMPARE(navigation.calls.size(), 1);
    }

    // Return acts on the highlighted session as it is at the key press: one
    // that has just started waiting shows its card, not its chat.
    void returnLooksTheSessionUpAtTheKeyPress()
    {
        halcyra::testing::ListNavigation navigation;
        SessionListController list(navigation, navigation.actions());
        list.setInstances(sessionsFrom({u"a:processing:3"_s}));
        list.appear();
        // a was highlighted as processing and is waiting by the time Return is pressed, so the
        // controller must read the current state and show the card.
        list.setInstances(sessionsFrom({u"a:input:3"_s}));
        list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier);
        list.setInstances(sessionsFrom({u"a:approval:3"_s}));
        list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier);
        list.setInstances(sessionsFrom({u"a:processing:3"_s}));
        list.keyboard()->handleKey(Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(navigation.calls, (QStringList{u"card a"_s, u"card a"_s, u"chat a"_s}));
    }

    // One click on a row: a session that waits for a decision shows its
    // card; any other row waits for the double click that opens its chat.
    void oneClickOnARow_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("a request") << u"a:approval:3"_s << QStringList{u"card a"_s};
        QTest::newRow("waiting at its prompt") << u"a:input:3"_s << QStringList{};
        QTest::newRow("working") << u"a:processing:3"_s << QStringList{};
    }
    void oneClickOnARow()
    {
        QFETCH(QString, session);
        halcyra::testing::ListNavigation navigation;
        SessionListController list(navigation, navigation.actions());
        list.setInstances(sessionsFrom({session}));
        // Row 5 does not exist in a one-row list, so this click must add no call.
        list.rowClicked(0);
        // A single click opens only a request's card. Unlike Return, it does nothing for a session
        // waiting at its prompt.
        list.rowClicked(5);
        QTEST(navigation.calls, "calls");
    }

    void rowActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("go to card") << int(SessionListController::RowAction::GoToCard)
                                    << QStringList{u"card a"_s};
        QTest::newRow("chat") << int(SessionListController::RowAction::Chat) << QStringList{u"chat a"_s};
        QTest::newRow("terminal") << int(SessionListController::RowAction::Terminal)
                                  << QStringList{u"terminal a"_s, u"close"_s};
    }
    void rowActions()
    {
        QFETCH(int, action);
        halcyra::testing::ListNavigation navigation;
        SessionListController list(navigation, navigation.actions());
        list.setInstances(sessionsFrom({u"a:approval:3"_s}));
        list.rowAction(0, SessionListController::RowAction(action));
        // Row 5 is out of range, so this action must add no call. Terminal also closes the panel.
        list.rowAction(5, SessionListController::RowAction(action));
        QTEST(navigation.calls, "calls");
    }
};

// No window is needed here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestSessionList)
#include "tst_sessionlist.moc"
