/*
 * Checks how a session's displayed identity comes from its SessionState: which source supplies the
 * title, how the last message becomes text, and what status and glow the dot shows. It also covers
 * keepPlainTitle and keepPlainLastMessage, which store a plain-text copy ahead of time. They must
 * never change the result, must not go stale after the source changes, and must be ignored when
 * two sessions are compared for equality.
 */
#include "model/sessionidentity.h"

#include <QTest>

using namespace halcyra::model;

namespace {
using OptText = std::optional<QString>;
// A fixed creation time for every SessionState::create call, so sessions built in different rows
// compare alike.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
} // namespace

class TestSessionIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Precedence is summary, then tab title, then first user message, then the last component of
    // the project path ("shop" from /home/dev/shop). Markdown is stripped from the summary and the
    // first message, but not from the tab title.
    void title_data()
    {
        QTest::addColumn<OptText>("summary");
        QTest::addColumn<OptText>("tabTitle");
        QTest::addColumn<OptText>("firstMessage");
        QTest::addColumn<QString>("title");
        const OptText none;
        QTest::newRow("summary beats tab title")
            << OptText(u"Fix login"_qs) << OptText(u"zsh"_qs) << OptText(u"please fix"_qs) << u"Fix login"_qs;
        QTest::newRow("tab title beats first message")
            << none << OptText(u"zsh"_qs) << OptText(u"please fix"_qs) << u"zsh"_qs;
        QTest::newRow("first user message") << none << none << OptText(u"please fix"_qs) << u"please fix"_qs;
        QTest::newRow("project name last") << none << none << none << u"shop"_qs;
        // A present but empty value stops the fallback, so the title is empty rather than the next
        // source.
        QTest::newRow("empty summary is taken")
            << OptText(u""_qs) << OptText(u"zsh"_qs) << OptText(u"please fix"_qs) << QString();
        QTest::newRow("empty tab title is taken")
            << none << OptText(u""_qs) << OptText(u"please fix"_qs) << QString();
        QTest::newRow("empty first message is taken") << none << none << OptText(u""_qs) << QString();
        QTest::newRow("summary drawn as text")
            << OptText(u"**Fix** the `login`"_qs) << none << none << u"Fix the login"_qs;
        QTest::newRow("first message drawn as text")
            << none << none << OptText(u"# please *fix*"_qs) << u"please fix"_qs;
        // Both stars stay in the tab title, and the first message is never reached.
        QTest::newRow("tab title as it is")
            << none << OptText(u"*zsh*"_qs) << OptText(u"**x**"_qs) << u"*zsh*"_qs;
    }

    // sessionTitle and SessionIdentity::of must agree, both before and after the plain title is
    // stored.
    void title()
    {
        QFETCH(OptText, summary);
        QFETCH(OptText, tabTitle);
        QFETCH(OptText, firstMessage);
        QFETCH(QString, title);
        SessionState s = SessionState::create(u"s1"_qs, u"/home/dev/shop"_qs, t0);
        s.conversationInfo->summary = summary;
        s.runtimeTabTitle = tabTitle;
        s.conversationInfo->firstUserMessage = firstMessage;
        QCOMPARE(sessionTitle(s), title);
        QCOMPARE(SessionIdentity::of(s).title, title);

        // Made plain ahead, as the store does: the same title.
        keepPlainTitle(s);
        QCOMPARE(sessionTitle(s), title);
        // Changed after that: the title follows the change, never the text
        // kept for the earlier one, until it is kept again.
        SessionState later = s;
        later.conversationInfo->summary = u"_Renamed_"_qs;
        QCOMPARE(sessionTitle(later), u"Renamed"_qs);
        later.conversationInfo->summary.reset();
        later.runtimeTabTitle.reset();
        later.conversationInfo->firstUserMessage = u"*other* prompt"_qs;
        QCOMPARE(sessionTitle(later), u"other prompt"_qs);
        keepPlainTitle(later);
        QCOMPARE(sessionTitle(later), u"other prompt"_qs);
        // Storing later's title leaves s's title as it was.
        QCOMPARE(sessionTitle(s), title);
        // Equality must ignore plainTitle: clearing it in a copy still compares equal.
        QCOMPARE(later, [&] { // the kept text never makes two sessions differ
            SessionState same = later;
            same.plainTitle = {};
            return same;
        }());
    }

    // The last message as text: Markdown made plain, a tool call's summary
    // as it is. Kept ahead while the session waits for the user, let go of
    // otherwise; whether kept or not, and after the message changed, the
    // text is the message's own.
    void lastMessage_data()
    {
        QTest::addColumn<SessionPhase>("phase");
        QTest::addColumn<OptText>("role");
        QTest::addColumn<OptText>("message");
        QTest::addColumn<OptText>("text");
        const OptText none;
        // The two phases differ in whether a stored copy is kept: waiting for input keeps one,
        // processing lets it go.
        const SessionPhase input = SessionPhase::waitingForInput(), working = SessionPhase::processing();
        QTest::newRow("an answer, waiting")
            << input << OptText(u"assistant"_qs) << OptText(u"## Done: `out.txt` is **new**"_qs)
            << OptText(u"Done: out.txt is new"_qs);
        QTest::newRow("an answer, working") << working << OptText(u"assistant"_qs)
                                            << OptText(u"*still* going"_qs) << OptText(u"still going"_qs);
        QTest::newRow("a prompt without a role")
            << input << none << OptText(u"merge `main`"_qs) << OptText(u"merge main"_qs);
        // Role "tool" is returned raw, with backticks and stars kept.
        QTest::newRow("a command as it is")
            << input << OptText(u"tool"_qs) << OptText(u"echo `date` **"_qs) << OptText(u"echo `date` **"_qs);
        // No message gives nullopt, not an empty string.
        QTest::newRow("nothing said") << input << OptText(u"assistant"_qs) << none << none;
    }
    void lastMessage()
    {
        QFETCH(SessionPhase, phase);
        QFETCH(OptText, role);
        QFETCH(OptText, message);
        QFETCH(OptText, text);
        SessionState s = SessionState::create(u"s1"_qs, u"/home/dev/shop"_qs, t0);
        s.phase = phase;
        s.conversationInfo->lastMessageRole = role;
        s.conversationInfo->lastMessage = message;
        QCOMPARE(lastMessageText(s), text);
        keepPlainLastMessage(s);
        QCOMPARE(lastMessageText(s), text);

        SessionState later = s;
        later.conversationInfo->lastMessage = u"**other** words"_qs;
        // After the message changes, the text follows the new message, stripped or raw by role,
        // even before anything is stored again.
        QCOMPARE(lastMessageText(later), role == u"tool"_qs ? u"**other** words"_qs : u"other words"_qs);
        keepPlainLastMessage(later);
        // Storing later's text does not change s's text.
        QCOMPARE(lastMessageText(s), text);
        // Working again: nothing kept for a message no row shows, and the
        // text is still right.
        later.phase = SessionPhase::processing();
        keepPlainLastMessage(later);
        // Once processing, storing clears the copy to a null string, yet the text is still
        // computed correctly.
        QVERIFY(later.plainLastMessage.text.isNull());
        QCOMPARE(lastMessageText(later), role == u"tool"_qs ? u"**other** words"_qs : u"other words"_qs);
        QCOMPARE(later, [&] { // the kept text never makes two sessions differ
            SessionState same = later;
            // Equality ignores plainLastMessage: replacing it with s's copy still compares equal.
            same.plainLastMessage = s.plainLastMessage;
            return same;
        }());
    }

    // Waiting for approval and waiting for input look alike, as do processing
    // and compacting; an ended dot still glows, an idle one does not.
    void dot_data()
    {
        QTest::addColumn<SessionPhase>("phase");
        QTest::addColumn<SessionStatus>("status");
        QTest::addColumn<bool>("glows");
        // A request only needed to build the waiting-for-approval phase. Its fields do not affect
        // the dot.
        const PermissionContext request{u"t1"_qs, u"Bash"_qs, std::nullopt, t0};
        QTest::newRow("waiting for approval")
            << SessionPhase::waitingForApproval(request) << SessionStatus::attention << true;
        QTest::newRow("waiting for input")
            << SessionPhase::waitingForInput() << SessionStatus::attention << true;
        QTest::newRow("processing") << SessionPhase::processing() << SessionStatus::working << true;
        QTest::newRow("compacting") << SessionPhase::compacting() << SessionStatus::working << true;
        QTest::newRow("idle") << SessionPhase::idle() << SessionStatus::idle << false;
        QTest::newRow("ended") << SessionPhase::ended() << SessionStatus::ended << true;
    }

    // Both status and glow come from the phase alone, read through SessionIdentity::of.
    void dot()
    {
        QFETCH(SessionPhase, phase);
        QFETCH(SessionStatus, status);
        QFETCH(bool, glows);
        SessionState s = SessionState::create(u"s1"_qs, u"/home/dev/shop"_qs, t0);
        s.phase = phase;
        const SessionIdentity identity = SessionIdentity::of(s);
        QCOMPARE(identity.status, status);
        QCOMPARE(identity.dotGlows, glows);
    }
};

// Runs the suite without a GUI application. The .moc include serves the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(TestSessionIdentity)
#include "tst_sessionidentity.moc"
