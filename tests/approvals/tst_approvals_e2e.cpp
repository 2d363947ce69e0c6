#include "../hooks/hooktestsupport.h"
#include "approvals/hookserverpermissions.h"
#include "approvals/hotkeymonitor.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "hooks/hookactivitytracker.h"
#include "presenterrig.h"

#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

// What the session monitor does with an answer: the reply goes to the server.
class ServerAnswers final : public SessionAnswers
{
public:
    explicit ServerAnswers(hooks::HookSocketServer &server) : m_server(server) {}
    void approvePermission(const QString &, const QString &t) override { m_server.sendPermissionResponse(t, QStringLiteral("allow")); }
    void approvePermissionWithRule(const QString &, const QString &t, const PermissionRule &rule) override
    {
        m_server.sendPermissionResponse(t, QStringLiteral("allow"), std::nullopt, rule);
    }
    void denyPermission(const QString &, const QString &t, const std::optional<QString> &reason) override
    {
        m_server.sendPermissionResponse(t, QStringLiteral("deny"), reason);
    }
    void respondToInputRequest(const QString &, const QString &t, const QString &) override { approvePermission({}, t); }
    void typeAnswer(const QString &, const QString &) override {}
    void focusTerminal(const QString &) override {}

private:
    hooks::HookSocketServer &m_server;
};

// The session a held request puts into "waiting for approval".
model::SessionState sessionOf(const PendingPermission &p)
{
    model::SessionState s = model::SessionState::create(p.sessionId, p.event.cwd, p.receivedAt);
    s.phase = model::SessionPhase::waitingForApproval(
        model::PermissionContext{p.toolUseId, p.event.tool.value_or(QString()), p.event.toolInput, p.receivedAt});
    return s;
}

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
        hooktest::ScopedEnv env{"HALCYRA_SOCKET_PATH", socket};
        ManualClock serverClock;
        hooks::HookActivityTracker tracker;
        hooks::HookSocketServer server{serverClock, tracker};
        server.start([](const model::HookEvent &) {});
        QTRY_VERIFY(server.isListening());
        const QString script = hooktest::writeHookScript(dir.path(), socket);

        const QJsonObject pre = hooktest::fixturePayloads(QStringLiteral("PreToolUse")).at(1);
        const QJsonObject ask = hooktest::fixturePayloads(QStringLiteral("PermissionRequest")).at(0);
        auto ask1 = [&] {
            hooktest::finish(*hooktest::startPython({script}, hooktest::toJson(pre)));
            auto run = hooktest::startPython({script}, hooktest::toJson(ask));
            return run;
        };

        // A Bash permission request becomes a card with Yes / always / No.
        auto run = ask1();
        QTRY_COMPARE(server.pendingPermissions().size(), 1);
        PresenterRig r;
        ServerAnswers answers(server);
        InputRequestViewModel vm(r.presenter, answers, r.panel, r.clock);
        vm.appear();
        r.presenter.rebuildCards({sessionOf(server.pendingPermissions().first())});
        QCOMPARE(describe(r.presenter.currentCard()->options),
                 (QStringList{QStringLiteral("1:Yes:allow"),
                              QStringLiteral("2:Yes, and don't ask again for: rm -rf:*:allowAlways=Bash(rm -rf:*)"),
                              QStringLiteral("3:No:deny")}));

        // "2" allows with the suggested rule.
        QVERIFY(r.press(platform::KeyId::Other, QStringLiteral("2")));
        const QByteArray printed = hooktest::finish(*run);
        QCOMPARE(QJsonDocument::fromJson(printed).object(),
                 QJsonDocument::fromJson("{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\","
                                         "\"decision\":{\"behavior\":\"allow\",\"updatedPermissions\":[{\"type\":"
                                         "\"addRules\",\"rules\":[{\"toolName\":\"Bash\",\"ruleContent\":\"rm -rf:*\"}],"
                                         "\"behavior\":\"allow\",\"destination\":\"localSettings\"}]}}}")
                     .object());
        r.clock.advance(499ms);
        QCOMPARE(r.presenter.cards().size(), 1);
        r.clock.advance(1ms);
        QVERIFY(r.presenter.cards().isEmpty());
        r.clock.advance(300ms);
        QCOMPARE(r.panel.calls, QStringList{QStringLiteral("close(4)")});

        // Escape on the open approval queue denies the held request.
        run = ask1();
        QTRY_COMPARE(server.pendingPermissions().size(), 1);
        HookServerPermissions held(server);
        FakeNotchPanel queuePanel;
        queuePanel.open_ = true;
        queuePanel.content = FakeNotchPanel::Content::ApprovalQueue;
        KeyRouter router;
        HotkeyMonitor hotkeys(queuePanel, held);
        hotkeys.start(router, nullptr);
        QVERIFY(router.route({platform::KeyEvent::Kind::KeyDown, platform::KeyId::Escape, {}, {}, 0}));
        QCOMPARE(QJsonDocument::fromJson(hooktest::finish(*run)).object(),
                 QJsonDocument::fromJson("{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\","
                                         "\"decision\":{\"behavior\":\"deny\",\"message\":\"Denied via keyboard\"}}}")
                     .object());
        QTRY_VERIFY(server.pendingPermissions().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstApprovalsEndToEnd)
#include "tst_approvals_e2e.moc"
