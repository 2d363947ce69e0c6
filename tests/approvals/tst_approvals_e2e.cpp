/*
 * Runs a permission request end to end: the hook script runs under Python, talks to a real
 * HookSocketServer over a socket in a temporary directory, and the test checks the JSON the script
 * prints once the request is answered. ServerAnswers connects the two sides: it forwards each
 * reply to the server and shows the server's pending permissions as sessions waiting for approval.
 * The test answers one request by pressing "2" on an InputRequestViewModel card. It then answers a
 * second request with Escape through a HotkeyMonitor on an open approval queue.
 */
#include "../hooks/hooktestsupport.h"
#include "approvals/hotkeymonitor.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "hooks/hookactivitytracker.h"
#include "presenterrig.h"

#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

// What the session monitor does with an answer: the reply goes to the
// server, its outcome comes back on this thread.
class ServerAnswers final : public SessionAnswers, public PublishedSessions
{
public:
    // Holds the server by reference, so the server must outlive this object.
    explicit ServerAnswers(hooks::HookSocketServer &server) : m_server(server) {}
    void answer(const PermissionReply &r, QObject *context, std::function<void(ReplyOutcome)> done) override
    {
        // The server reports the outcome through a callback. That callback queues `done` onto the
        // application object's thread. The QPointer skips `done` if `context` was destroyed before
        // the outcome arrives.
        m_server.sendPermissionResponse(r.sessionId, r.toolUseId, r.hookResponse(),
                                        [context = QPointer(context), done](ReplyOutcome outcome) {
                                            QMetaObject::invokeMethod(
                                                QCoreApplication::instance(),
                                                [context, done, outcome] {
                                                    if (context && done)
                                                        done(outcome);
                                                },
                                                Qt::QueuedConnection);
                                        });
    }
    void typeAnswer(const QString &, const QString &) override {}
    void chooseInDialog(const QString &, const QStringList &, const QString &, bool, QObject *,
                        std::function<void(Taken)> done) override
    {
        // The test has no terminal, so every dialog choice fails with an error instead of being
        // carried out.
        done(std::unexpected(QStringLiteral("no terminal here")));
    }
    void refuseInDialog(const QString &, const QStringList &, const QString &, QObject *,
                        std::function<void(Taken)> done) override
    {
        done(std::unexpected(QStringLiteral("no terminal here")));
    }
    void focusTerminal(const QString &) override {}
    // The store's view of what the server holds.
    QList<model::SessionState> sessions() const override
    {
        QList<model::SessionState> out;
        // Each pending permission becomes its own session entry, so two requests held for one
        // session id give two entries.
        for (const hooks::PendingPermission &p : m_server.pendingPermissions())
            out << sessionOf(p);
        return out;
    }

    // The session a held request puts into "waiting for approval".
    static model::SessionState sessionOf(const hooks::PendingPermission &p)
    {
        model::SessionState s = model::SessionState::create(p.sessionId, p.event.cwd, p.receivedAt);
        // A request without a tool name gets an empty tool string.
        const model::PermissionContext context{p.toolUseId, p.event.tool.value_or(QString()),
                                               p.event.toolInput, p.receivedAt};
        s.heldPermissions = {context};
        // The session waits on this one context, and it is also the only held permission.
        s.phase = model::SessionPhase::waitingForApproval(context);
        return s;
    }

private:
    hooks::HookSocketServer &m_server;
};

} // namespace

// From Claude Code's hook call through the real socket server and hook script
// to the answer it prints.
class TstApprovalsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void answerByKeyboard()
    {
        QTemporaryDir dir;
        const QString socket = dir.path() + QStringLiteral("/h.sock");
        // Points the socket path at the temporary directory for the scope of the test.
        hooktest::ScopedEnv env{"HALCYRA_SOCKET_PATH", socket};
        ManualClock serverClock;
        hooks::HookActivityTracker tracker;
        hooks::HookSocketServer server{serverClock, tracker};
        // Events are ignored. Only the permissions the server holds matter here.
        server.start([](const model::HookEvent &) {});
        // The script must not run before the server listens, or it would find no socket.
        QTRY_VERIFY(server.isListening());
        const QString script = hooktest::writeHookScript(dir.path(), socket);

        // The recorded call with "rm -f" for its "rm -rf": a command the
        // risk rule marks is offered no standing rule.
        const auto safer = [](QJsonObject payload) {
            QJsonObject input = payload.value(QStringLiteral("tool_input")).toObject();
            input.insert(QStringLiteral("command"),
                         input.value(QStringLiteral("command"))
                             .toString()
                             .replace(QStringLiteral("rm -rf"), QStringLiteral("rm -f")));
            payload.insert(QStringLiteral("tool_input"), input);
            return payload;
        };
        const QJsonObject pre = safer(hooktest::fixturePayloads(QStringLiteral("PreToolUse")).at(1));
        const QJsonObject ask = safer(hooktest::fixturePayloads(QStringLiteral("PermissionRequest")).at(0));
        // Runs the PreToolUse call to completion, then starts the PermissionRequest call without
        // waiting. That script stays blocked until the request is answered.
        auto ask1 = [&] {
            hooktest::finish(*hooktest::startPython({script}, hooktest::toJson(pre)));
            auto run = hooktest::startPython({script}, hooktest::toJson(ask));
            return run;
        };

        // A Bash permission request becomes a card with Yes / always / No.
        auto run = ask1();
        // Waits until the server holds the request, so the card built below has its ids.
        QTRY_COMPARE(server.pendingPermissions().size(), 1);
        PresenterRig r;
        ServerAnswers answers(server);
        InputRequestViewModel vm(r.presenter, r.keys, answers, r.panel, r.clock, r.settings);
        vm.appear();
        // Builds the card from the server's own pending request, so an answer from the card
        // reaches that request.
        r.presenter.rebuildCards({ServerAnswers::sessionOf(server.pendingPermissions().first())});
        // Option 2 offers two rules, one for each part of "rm -f ... && echo removed", because "rm
        // -f" is not marked risky.
        QCOMPARE(describe(r.presenter.currentCard()->options),
                 (QStringList{QStringLiteral("1:Yes:allow"),
                              QStringLiteral(
                                  "2:Yes, and don't ask again for: rm -f:*, echo removed:allowAlways=Bash(rm "
                                  "-f:*)=Bash(echo removed)"),
                              QStringLiteral("3:No:deny")}));

        // "2" allows with the suggested rule, once the card has been given
        // the keys and read.
        r.giveAndRead();
        QVERIFY(r.press(platform::KeyId::Other, QStringLiteral("2")));
        // Waits for the script to exit and returns what it printed.
        const QByteArray printed = hooktest::finish(*run);
        QCOMPARE(QJsonDocument::fromJson(printed).object(),
                 QJsonDocument::fromJson(
                     "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\","
                     "\"decision\":{\"behavior\":\"allow\",\"updatedPermissions\":[{\"type\":"
                     "\"addRules\",\"rules\":[{\"toolName\":\"Bash\",\"ruleContent\":\"rm -f:*\"},"
                     "{\"toolName\":\"Bash\",\"ruleContent\":\"echo removed\"}],"
                     "\"behavior\":\"allow\",\"destination\":\"localSettings\"}]}}}")
                     .object());
        // The card goes once the reply was written and its 0.5 s have passed.
        r.clock.advance(499ms);
        // Half a second on the manual clock minus 1 ms, plus a short real wait so queued calls can
        // run: the card is still there.
        QTest::qWait(50);
        QCOMPARE(r.presenter.cards().size(), 1);
        // The last millisecond reaches 0.5 s, and the card goes.
        r.clock.advance(1ms);
        QTRY_VERIFY(r.presenter.cards().isEmpty());
        r.clock.advance(300ms);
        // The panel is closed once, explicitly, after the card has gone.
        QCOMPARE(r.panel.calls, QStringList{QStringLiteral("close(explicit)")});

        // Escape on the open approval queue denies the held request.
        run = ask1();
        QTRY_COMPARE(server.pendingPermissions().size(), 1);
        // A fake panel that reports the approval queue as open, which Escape needs in order to
        // deny.
        FakeNavigation queuePanel;
        queuePanel.open_ = true;
        queuePanel.content_ = FakeNavigation::Kind::ApprovalQueue;
        KeyRouter router;
        // `answers` serves as both the sender of replies and the list of published sessions, so
        // the monitor sees the server's pending request.
        HotkeyMonitor hotkeys(queuePanel, answers, answers);
        hotkeys.start(router, nullptr);
        // Returns true when the router consumed the Escape key-down.
        QVERIFY(router.route({platform::KeyEvent::Kind::KeyDown, platform::KeyId::Escape, {}, {}, 0}));
        QCOMPARE(QJsonDocument::fromJson(hooktest::finish(*run)).object(),
                 QJsonDocument::fromJson(
                     "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\","
                     "\"decision\":{\"behavior\":\"deny\",\"message\":\"Denied via keyboard\"}}}")
                     .object());
        // Once the deny is sent, the server no longer holds the request.
        QTRY_VERIFY(server.pendingPermissions().isEmpty());
    }
};

// Needs no GUI application object; the queued reply callbacks need only the core application's
// event loop.
QTEST_GUILESS_MAIN(TstApprovalsEndToEnd)
#include "tst_approvals_e2e.moc"
