#include "approvals/messagetext.h"
#include "cards.h"

#include <QTest>

Q_DECLARE_METATYPE(halcyra::approvals::InputRequest)

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

// A run as "text|style": b bold white, a amber, or the opacity.
QStringList describe(const QList<TextRun> &runs)
{
    QStringList out;
    for (const TextRun &r : runs) {
        if (r.text == QLatin1String(" ") && !r.bold && !r.amber && r.opacity == 1.0)
            continue; // the single space between tokens
        out << r.text + u'|' +
                   (r.bold    ? QStringLiteral("b")
                    : r.amber ? QStringLiteral("a")
                              : QString::number(r.opacity));
    }
    return out;
}

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}

InputRequest approval(const QString &tool, const QString &message)
{
    InputRequest card;
    card.toolApproval = model::PermissionContext{QStringLiteral("t"), tool, std::nullopt, t0()};
    card.message = message;
    return card;
}

InputRequest prompt(const QString &message)
{
    InputRequest card;
    card.message = message;
    return card;
}

} // namespace

class TstMessageText : public QObject
{
    Q_OBJECT

private slots:
    void bashRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        QTest::newRow("flags dimmed")
            << "Bash: git push -f origin main"
            << strings({"git|b", "push|0.85", "-f|0.5", "origin|0.85", "main|0.85"});
        QTest::newRow("paths and operators") << "Bash: ls -la /tmp | grep log > out.txt"
                                             << strings({"ls|b", "-la|0.5", "/tmp|a", "||0.6", "grep|0.85",
                                                         "log|0.85", ">|0.6", "out.txt|0.85"});
        QTest::newRow("flag before path") << "a/b -o/x" << strings({"a/b|b", "-o/x|0.5"});
        QTest::newRow("path token") << "cat a/b" << strings({"cat|b", "a/b|a"});
        QTest::newRow("runs of blanks and tabs") << "cd \t  app" << strings({"cd|b", "app|0.85"});
        QTest::newRow("no-break space separates")
            << QStringLiteral("cd\u00a0app") << strings({"cd|b", "app|0.85"});
        QTest::newRow("line feed stays inside its token") << "echo a\nb" << strings({"echo|b", "a\nb|0.85"});
        QTest::newRow("prefix alone") << "Bash: " << QStringList();
        QTest::newRow("blank") << "   " << QStringList();
    }

    void bashRuns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        const QList<TextRun> got = highlightedBashCommand(text);
        QCOMPARE(describe(got), runs);
        // Exactly one space run between two tokens.
        QCOMPARE(got.size(), runs.isEmpty() ? 0 : runs.size() * 2 - 1);
    }

    void blocks_data()
    {
        QTest::addColumn<InputRequest>("card");
        QTest::addColumn<bool>("styled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("opacity");

        const QString pick = QStringLiteral("Pick one:\n1. Keep\n2. Drop\nRECOMMENDATION: Keep");
        QTest::newRow("read") << approval(QStringLiteral("Read"), QStringLiteral("Read: a.txt")) << false
                              << "Read: a.txt" << 0.5;
        QTest::newRow("edit") << approval(QStringLiteral("Edit"), QStringLiteral("Edit: a")) << false
                              << "Edit: a" << 0.9;
        QTest::newRow("mcp tool") << approval(QStringLiteral("mcp__gh__x"), QStringLiteral("m")) << false
                                  << "m" << 0.7;
        QTest::newRow("decision prompt drops choices and recommendation")
            << prompt(pick) << false << "Pick one:" << 0.8;
        QTest::newRow("question keeps choices") << approval(QStringLiteral("AskUserQuestion"), pick) << false
                                                << "Pick one:\n1. Keep\n2. Drop" << 0.8;
        QTest::newRow("only choices")
            << prompt(QStringLiteral("a) first\n- 3) third\nB: second\n* 1. item")) << false << "" << 0.8;
        QTest::newRow("prose lines stay")
            << prompt(QStringLiteral("1 apple\nStep 10 of 12")) << false << "1 apple\nStep 10 of 12" << 0.8;
        QTest::newRow("bash") << approval(QStringLiteral("Bash"), QStringLiteral("Bash: ls")) << true << ""
                              << 1.0;
    }

    void blocks()
    {
        QFETCH(InputRequest, card);
        QFETCH(bool, styled);
        QFETCH(QString, text);
        QFETCH(double, opacity);
        const MessageBlock b = messageBlock(card);
        QCOMPARE(b.styled, styled);
        if (styled)
            return;
        QCOMPARE(b.text, text);
        QCOMPARE(b.opacity, opacity);
        QCOMPARE(b.lineSpacing, 6.0);
    }

    void promptOpacity() { QCOMPARE(messageOpacity(prompt(QStringLiteral("x"))), 0.85); }

    // Agent text never becomes markup: every character of the command is escaped.
    void styledTextIsEscaped()
    {
        const MessageBlock b =
            messageBlock(approval(QStringLiteral("Bash"),
                                  QStringLiteral("Bash: echo <img src=\"http://x/a.png\"> &amp; <b>x</b>")));
        const QString rich = b.richText();
        QVERIFY(!rich.contains(QStringLiteral("<img")));
        QVERIFY(!rich.contains(QStringLiteral("<b>x")));
        QVERIFY(rich.contains(QStringLiteral("&lt;img")));
        QVERIFY(rich.contains(QStringLiteral("&amp;amp;")));
        QVERIFY(rich.startsWith(QStringLiteral("<font color=\"#ffffffff\"><b>echo</b></font>")));
    }
};

QTEST_GUILESS_MAIN(TstMessageText)
#include "tst_messagetext.moc"
