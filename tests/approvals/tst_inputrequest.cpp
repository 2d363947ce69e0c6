#include "approvals/inputrequest.h"
#include "cards.h"

#include <QTest>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}
} // namespace

class TstInputRequest : public QObject
{
    Q_OBJECT

private slots:
    void toolApproval_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input"); // JSON, null for none
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("options");

        const QString yes = QStringLiteral("1:Yes:allow");
        QTest::newRow("bash without rule")
            << "Bash"
            << "{\"command\":\"> out.txt\"}"
            << "Bash: > out.txt" << QStringList{yes, QStringLiteral("2:No:deny")};
        QTest::newRow("bash with rule")
            << "Bash"
            << "{\"command\":\"npm test\"}"
            << "Bash: npm test"
            << QStringList{
                   yes, QStringLiteral("2:Yes, and don't ask again for: npm test:allowAlways=Bash(npm test)"),
                   QStringLiteral("3:No:deny")};
        QTest::newRow("grep never offers always")
            << "Grep"
            << "{\"pattern\":\"TODO\"}"
            << "Grep: TODO" << QStringList{yes, QStringLiteral("2:No:deny")};
        QTest::newRow("question with two options")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Which?\",\"options\":[{\"label\":\"A\",\"description\":"
               "\"first\"},{\"label\":\"B\"}]}]}"
            << "Which?"
            << QStringList{QStringLiteral("1:A:allowAndSelect=1"), QStringLiteral("2:B:allowAndSelect=2"),
                           QStringLiteral("3:Go to terminal:goToTerminal")};
        QTest::newRow("question option without label")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\",\"options\":[{\"label\":7}]}]}"
            << "Q"
            << QStringList{QStringLiteral("1:Option 1:allowAndSelect=1"),
                           QStringLiteral("2:Go to terminal:goToTerminal")};
        QTest::newRow("question without options")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":\"Q\"}]}"
            << "Q" << QStringList{QStringLiteral("1:Go to terminal:goToTerminal")};
        QTest::newRow("question list empty: general form")
            << "AskUserQuestion"
            << "{\"questions\":[]}"
            << "AskUserQuestion" << QStringList{yes, QStringLiteral("2:No:deny")};
        QTest::newRow("question text not a string: general form")
            << "AskUserQuestion"
            << "{\"questions\":[{\"question\":1}]}"
            << "AskUserQuestion" << QStringList{yes, QStringLiteral("2:No:deny")};
        QTest::newRow("no input") << "WebSearch" << QString() << "WebSearch"
                                  << QStringList{yes,
                                                 QStringLiteral(
                                                     "2:Yes, always allow WebSearch:allowAlways=WebSearch()"),
                                                 QStringLiteral("3:No:deny")};
    }

    void toolApproval()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, message);
        QFETCH(QStringList, options);

        const QByteArray json = input.toUtf8();
        model::SessionState s = waitingForApproval(QStringLiteral("s1"), QStringLiteral("toolu_1"), tool,
                                                   input.isNull() ? nullptr : json.constData(), t0(5));
        const InputRequest card = makeToolApprovalRequest(s, *s.phase.permissionContext());
        QCOMPARE(card.id, QStringLiteral("toolu_1"));
        QCOMPARE(card.receivedAt, t0(5));
        QVERIFY(card.isToolApproval());
        QCOMPARE(card.message, message);
        QCOMPARE(describe(card.options), options);
        QCOMPARE(card.defaultOptionIndex, 0);
        QVERIFY(!card.shouldTrackLifecycle);
    }

    // The card message of a long command: cut at whole user-perceived characters.
    void longCommandMessage_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        const QString family = QStringLiteral("👨‍👩‍👧"); // one character of five code points
        const QString accented = QStringLiteral("e\u0301");          // e + combining acute
        const QString eighty = QString(family).repeated(40) + QString(accented).repeated(40);
        QTest::newRow("80 characters stay whole") << eighty << QStringLiteral("Bash: ") + eighty;
        const QString eightyOne = eighty + QStringLiteral("x");
        QTest::newRow("81 become 50 + ... + 20")
            << eightyOne
            << QStringLiteral("Bash: ") + QString(family).repeated(40) + QString(accented).repeated(10) +
                   QStringLiteral("...") + QString(accented).repeated(19) + QStringLiteral("x");
    }

    void longCommandMessage()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        model::SessionState s = session(QStringLiteral("s1"));
        model::PermissionContext c{QStringLiteral("t"), QStringLiteral("Bash"),
                                   AnyCodableMap{{QStringLiteral("command"), AnyCodable(command)}}, t0()};
        QCOMPARE(makeToolApprovalRequest(s, c).message, message);
    }

    void sessionNameAndContext()
    {
        model::SessionState s =
            session(QStringLiteral("s1"), QStringLiteral("/u/p/.claude/worktrees/feat-x/src"));
        QCOMPARE(makeDecisionPromptRequest(s, {}, t0()).sessionName, QStringLiteral("src"));
        s.conversationInfo->firstUserMessage = QStringLiteral("fix the build");
        QCOMPARE(makeDecisionPromptRequest(s, {}, t0()).sessionName, QStringLiteral("fix the build"));
        s.runtimeTabTitle = QStringLiteral("tab");
        s.conversationInfo->summary = QStringLiteral("Build fixes");
        s.conversationInfo->lastToolName = QStringLiteral("Read");
        s.conversationInfo->lastMessage = QStringLiteral("read a.txt");
        const InputRequest card = makeDecisionPromptRequest(s, {}, t0());
        QCOMPARE(card.sessionName, QStringLiteral("Build fixes"));
        QCOMPARE(card.branch, QStringLiteral("feat-x"));
        QCOMPARE(card.worktree, std::optional(QStringLiteral("feat-x")));
        QCOMPARE(card.lastToolContext,
                 std::optional(ToolContext{QStringLiteral("Read"), QStringLiteral("read a.txt"), true}));
    }

    void decisionPrompt_data()
    {
        QTest::addColumn<QList<model::ChatHistoryItem>>("chat");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("options");

        const QString terminal1 = QStringLiteral("1:Go to terminal:goToTerminal");
        QTest::newRow("empty chat") << QList<model::ChatHistoryItem>{} << "input-s1-none"
                                    << "Claude is waiting for your input" << QStringList{terminal1};
        QTest::newRow("question item")
            << QList{assistant(QStringLiteral("a1"), QStringLiteral("1. x\n2. y")),
                     question(QStringLiteral("q1"), QStringLiteral("Which one?"),
                              {QStringLiteral("Red"), QStringLiteral("Blue")}),
                     assistant(QStringLiteral("a2"), QStringLiteral("thinking aloud"))}
            << "input-s1-q1"
            << "Which one?"
            << QStringList{QStringLiteral("1:Red:selectOption=1"), QStringLiteral("2:Blue:selectOption=2"),
                           QStringLiteral("3:Go to terminal:goToTerminal")};
        QTest::newRow("choice list in the newest text with choices")
            << QList{assistant(QStringLiteral("a1"), QStringLiteral("1. Keep\n2. Drop\nAnything else?")),
                     assistant(QStringLiteral("a2"), QStringLiteral("No list here"))}
            << "input-s1-a2"
            << "1. Keep\n2. Drop\nAnything else?"
            << QStringList{QStringLiteral("1:Keep:selectOption=1"), QStringLiteral("2:Drop:selectOption=2"),
                           QStringLiteral("3:Go to terminal:goToTerminal")};
        QTest::newRow("plain text falls back to the newest text")
            << QList{assistant(QStringLiteral("a1"), QStringLiteral("older")),
                     assistant(QStringLiteral("a2"), QString())}
            << "input-s1-a2"
            << "older" << QStringList{terminal1};
    }

    void decisionPrompt()
    {
        QFETCH(QList<model::ChatHistoryItem>, chat);
        QFETCH(QString, id);
        QFETCH(QString, message);
        QFETCH(QStringList, options);

        const model::SessionState s = waitingForInput(QStringLiteral("s1"));
        const InputRequest card = makeDecisionPromptRequest(s, chat, t0(9));
        QVERIFY(card.isDecisionPrompt());
        QCOMPARE(card.id, id);
        QCOMPARE(card.receivedAt, t0(9));
        QCOMPARE(card.message, message);
        QCOMPARE(describe(card.options), options);
        // A later build of the same chat is the same card.
        QCOMPARE(makeDecisionPromptRequest(s, chat, t0(60)).id, id);
    }

    // A prompt's id names its session and chat item so that no two
    // (session, item) pairs share one, whatever "-" the ids hold.
    void promptIdsNeverMeet()
    {
        const std::pair<const char *, const char *> pairs[] = {
            {"a-b", "c"}, {"a", "b-c"},    {"a-b-c", "none"}, {"a", "b-c-none"}, {"a%2Db", "c"},
            {"a%b", "c"}, {"a", "%25b-c"}, {"s1", "q1"},      {"", "a-b-c"}};
        QHash<QString, QString> seen;
        for (const auto &[sessionId, item] : pairs) {
            const QString s = QString::fromLatin1(sessionId);
            const model::ChatItemList chat =
                QString::fromLatin1(item) == u"none"
                    ? model::ChatItemList{}
                    : model::ChatItemList{assistant(QString::fromLatin1(item), QStringLiteral("Done."))};
            const QString id = makeDecisionPromptRequest(waitingForInput(s), chat, t0()).id;
            const QString pair = s + u'|' + QString::fromLatin1(item);
            QVERIFY2(!seen.contains(id), qPrintable(pair + QStringLiteral(" and ") + seen.value(id) +
                                                    QStringLiteral(" share ") + id));
            seen.insert(id, pair);
        }
        // Session ids without "-" or "%" keep the plain form.
        QCOMPARE(seen.key(QStringLiteral("s1|q1")), QStringLiteral("input-s1-q1"));
    }

    void choices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("choices"); // key=label

        QTest::newRow("numbered") << "1. Keep\n2. Drop\nAnything else?" << strings({"1=Keep", "2=Drop"});
        QTest::newRow("one numbered line") << "1. Only" << QStringList{};
        QTest::newRow("letters outnumber digits") << "1) x\nA) y\nB) z" << strings({"A=y", "B=z"});
        QTest::newRow("a tie keeps digits") << "1) x\n2) y\na) z\nb) w" << strings({"1=x", "2=y"});
        QTest::newRow("CRLF") << "Pick:\r\n1. Keep\r\n2. Drop\r\n" << strings({"1=Keep", "2=Drop"});
        QTest::newRow("bullets, brackets, colons, gaps")
            << "- 3) third\ntext between\n* 12. twelve\n  7: seven\n9] nine"
            << strings({"3=third", "12=twelve", "7=seven", "9=nine"});
        QTest::newRow("labels trimmed") << "1.   spaced \t\n2.\tnext" << strings({"1=spaced", "2=next"});
        QTest::newRow("no space after the mark") << "1.Keep\n2.Drop" << QStringList{};
        QTest::newRow("prose is no list") << "1 apple\nStep 10 of 12" << QStringList{};
        QTest::newRow("indented choices among long prose")
            << QString(QStringLiteral("\t1. Keep  \r\n") + QString(5000, u'x') +
                       QStringLiteral("\n\n  \t2) Drop\t\n") + QString(5000, u'y'))
            << strings({"1=Keep", "2=Drop"});
    }

    void choices()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, choices);
        QStringList got;
        const QList<InputOption> options = parseChoiceOptions(text);
        for (qsizetype i = 0; i < options.size(); ++i) {
            QCOMPARE(options[i].id, int(i) + 1);
            QCOMPARE(options[i].action, InputOption::Action::SelectOption);
            got << options[i].key + u'=' + options[i].label;
        }
        QCOMPARE(got, choices);
    }

    void recommendationAndDisplay_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("recommendation"); // null: none
        QTest::addColumn<QString>("display");
        QTest::newRow("prompt") << true << "Pick one\n  Recommended: B  "
                                << "Recommended: B"
                                << "Pick one";
        QTest::newRow("upper-case prefix") << true << "RECOMMENDATION: keep\nWhy?\n"
                                           << "RECOMMENDATION: keep"
                                           << "Why?";
        QTest::newRow("no recommendation") << true << "  Plain \n" << QString() << "Plain";
        QTest::newRow("tool approval keeps its message")
            << false << "Bash: echo Recommended: x" << QString() << "Bash: echo Recommended: x";
    }

    void recommendationAndDisplay()
    {
        QFETCH(bool, prompt);
        QFETCH(QString, message);
        QFETCH(QString, recommendation);
        QFETCH(QString, display);
        InputRequest card;
        card.message = message;
        if (!prompt)
            card.toolApproval =
                model::PermissionContext{QStringLiteral("t"), QStringLiteral("Bash"), {}, t0()};
        QCOMPARE(recommendationLine(card),
                 recommendation.isNull() ? std::nullopt : std::optional(recommendation));
        QCOMPARE(displayMessage(card), display);
    }

    void branches_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("worktree");
        QTest::newRow("worktree") << "/u/p/.claude/worktrees/feat-x/src"
                                  << "feat-x"
                                  << "feat-x";
        QTest::newRow("plain") << "/u/p/app"
                               << "app" << QString();
        QTest::newRow("ends in worktrees") << "/u/p/worktrees"
                                           << "worktrees" << QString();
        QTest::newRow("trailing slash") << "/u/p/worktrees/"
                                        << "worktrees" << QString();
    }

    void branches()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, branch);
        QFETCH(QString, worktree);
        QCOMPARE(branchFromCwd(cwd), branch);
        QCOMPARE(worktreeFromCwd(cwd), worktree.isNull() ? std::nullopt : std::optional(worktree));
    }
};

QTEST_GUILESS_MAIN(TstInputRequest)
#include "tst_inputrequest.moc"
