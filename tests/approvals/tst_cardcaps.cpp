// What a card hands its view of a huge command, URL, pattern or message: a
// bounded excerpt that says how much was left out, while the answer (the rule
// sent back) carries the whole text.
#include "approvals/qml/inputrequestviewmodel.h"
#include "model/excerpt.h"
#include "presenterrig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using model::ExcerptLimits;
using namespace Qt::StringLiterals;

namespace {

// Far above what a card lays out (40 lines of 300 characters and the note),
// far below the inputs.
constexpr qsizetype kLaidOutBound = 16 * 1024;

const QString kOneLine = QString(1'000'000, u'A');

// One line of a million characters and no line breaks; every card row feeds it to a field so the
// field must cut within a line.
QString shortLines(const char *prefix)
{
    QString text;
    text.reserve(1'200'000);
    for (int i = 0; i < 100'000; ++i) {
        if (i > 0)
            text += u'\n';
        text += QLatin1String(prefix) + QString::number(i);
    }
    return text;
}

// The characters the note says were left out, or -1 without a note.
qsizetype leftOut(const QString &shown)
{
    // The note must end the string. "characters?" also matches the singular "1 more character".
    static const QRegularExpression note(QStringLiteral("… (\\d+) more characters?$"));
    const QRegularExpressionMatch m = note.match(shown);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The characters of `shown` that came from the text: without the note, the
// cut marks and line breaks (the inputs here hold none of them).
qsizetype kept(const QString &shown)
{
    // The optional whitespace takes the space or line break that comes before the note: the note
    // follows a space in "git push … 7 more characters" and a line break in "a\nb\n… 2 more
    // characters".
    static const QRegularExpression note(QStringLiteral("\\s?… \\d+ more characters?$"));
    QString text = shown;
    text.remove(note);
    text.remove(u'…');
    text.remove(u'\n');
    return text.size();
}

// The counterpart of kept(): line breaks count neither as kept nor as left out. For "a\nb\nc\nd"
// this gives 4, and its excerpt "a\nb\n… 2 more characters" keeps 2 and leaves out 2.
qsizetype withoutLineBreaks(const QString &text)
{
    return text.size() - text.count(u'\n');
}

// A session "s1" held on tool-use "t1" of `tool` with `input`. The same ids reappear in the answer
// expected by cardTexts.
model::SessionState held(const QString &tool, const QJsonObject &input)
{
    model::SessionState s = session(QStringLiteral("s1"));
    s.phase = model::SessionPhase::waitingForApproval(
        model::PermissionContext{QStringLiteral("t1"), tool, model::anyCodableMapFromJson(input), t0(1)});
    return s;
}

} // namespace

// Tests model::excerpt on its own and then through InputRequestViewModel, holding the view's
// strings under kLaidOutBound.
class TstCardCaps : public QObject
{
    Q_OBJECT

private slots:
    void excerpt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("perLine");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << u"ls -la\nwc -l"_s << 10 << 2 << u"ls -la\nwc -l"_s;
        // Four characters fit on the line and six are left out. The spare lines are not used
        // because the text has no second line.
        QTest::newRow("long line") << u"abcdefghij"_s << 4 << 3 << u"abcd… 6 more characters"_s;
        QTest::newRow("one character") << u"abcde"_s << 4 << 1 << u"abcd… 1 more character"_s;
        // Two lines are kept; "c" and "d" are left out, and the line break between them is not
        // counted.
        QTest::newRow("too many lines") << u"a\nb\nc\nd"_s << 5 << 2 << u"a\nb\n… 2 more characters"_s;
        // With one line allowed, the line break shows as a space. "--force" is the 7 characters
        // left out.
        QTest::newRow("one-line label, more lines")
            << u"git push\n--force"_s << 20 << 1 << u"git push … 7 more characters"_s;
        // A line cut within itself ends in "…" and later lines still show. The note counts the cut
        // "def" even though every line appears.
        QTest::newRow("a cut line before others")
            << u"abcdef\ngh"_s << 3 << 2 << u"abc…\ngh\n… 3 more characters"_s;
        // The "\r" of CRLF is neither shown nor counted, so only "ef" is left out.
        QTest::newRow("CRLF lines") << u"ab\r\ncd\r\nef"_s << 5 << 2 << u"ab\ncd\n… 2 more characters"_s;
        // Emoji and a letter with its mark are never split.
        QTest::newRow("emoji kept whole") << u"ab👍🏽cd"_s << 3 << 1 << u"ab… 4 more characters"_s;
        // In both this row and the emoji row, 4 is one count per code point left out, and the cut
        // lands before the whole cluster.
        QTest::newRow("combining mark kept") << u"abe\u0301cd"_s << 3 << 1 << u"ab… 4 more characters"_s;
        // Only the first line exists, so 300 of the million characters show and 999,700 are left
        // out.
        QTest::newRow("one megabyte line")
            << kOneLine << 300 << 40 << QString(QString(300, u'A') + u"… 999700 more characters"_s);
    }
    void excerpt()
    {
        QFETCH(QString, text);
        QFETCH(int, perLine);
        QFETCH(int, lines);
        QTEST(model::excerpt(text, ExcerptLimits{perLine, lines}), "expected");
    }

    void manyShortLines()
    {
        const QString text = shortLines("line ");
        // kMessageExcerpt's line budget is far below the 100,000 lines given.
        const QString shown = model::excerpt(text, model::kMessageExcerpt);
        // Each shown line ends in a break before the next line or the note, so the breaks equal
        // the line budget.
        QCOMPARE(shown.count(u'\n'), model::kMessageExcerpt.lines);
        QVERIFY(shown.startsWith(u"line 0\nline 1\n"_s));
        // Every non-break character is either shown or counted in the note, none twice.
        QCOMPARE(kept(shown) + leftOut(shown), withoutLineBreaks(text));
    }

    // Per tool, one line of a million characters and 100,000 short lines:
    // every text the view is handed stays small, the one carrying the input
    // says how much it left out, and an always-allow answer sends the whole rule.
    void cardTexts_data()
    {
        QTest::addColumn<QString>("tool"); // "prompt": a decision prompt on the last message
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("field"); // "message" or "option N"
        QTest::addColumn<QString>("full");  // what that field shows uncut
        QTest::addColumn<QString>("rule");  // the rule the always-allow option sends, if any

        // The rule is the quoted command with ":*"; the label adds ", writing out.txt" for the
        // redirect, which the rule leaves out.
        const QString quoted = u"echo '"_s + kOneLine + u"'"_s;
        QTest::newRow("Bash, one line")
            << u"Bash"_s << QJsonObject{{u"command"_s, QString(quoted + u" > out.txt"_s)}} << u"option 2"_s
            << QString(u"Yes, and don't ask again for: "_s + quoted + u":*, writing out.txt"_s)
            << QString(quoted + u":*"_s);
        const QString quotedLines = u"echo '"_s + shortLines("x") + u"'"_s;
        QTest::newRow("Bash, short lines")
            << u"Bash"_s << QJsonObject{{u"command"_s, quotedLines}} << u"option 2"_s
            << QString(u"Yes, and don't ask again for: "_s + quotedLines) << quotedLines;
        const QString url = u"https://example.com/"_s + kOneLine;
        QTest::newRow("WebFetch, one line") << u"WebFetch"_s << QJsonObject{{u"url"_s, url}} << u"message"_s
                                            << url << u"domain:example.com"_s;
        const QString urlLines = u"https://example.com/"_s + shortLines("p");
        // An empty rule skips the always-allow check for this row.
        QTest::newRow("WebFetch, short lines")
            << u"WebFetch"_s << QJsonObject{{u"url"_s, urlLines}} << u"message"_s << urlLines << QString();
        QTest::newRow("Grep, one line")
            << u"Grep"_s << QJsonObject{{u"pattern"_s, kOneLine}} << u"message"_s << kOneLine << QString();
        const QString patternLines = shortLines("a|b");
        QTest::newRow("Grep, short lines") << u"Grep"_s << QJsonObject{{u"pattern"_s, patternLines}}
                                           << u"message"_s << patternLines << QString();
        // The million characters sit both in the question and in its single option's label; the
        // label row is checked.
        QJsonObject question{{u"question"_s, kOneLine}};
        question.insert(u"options"_s, QJsonArray{QJsonObject{{u"label"_s, kOneLine}}});
        QJsonObject questions;
        questions.insert(u"questions"_s, QJsonArray{question});
        QTest::newRow("question, one line")
            << u"AskUserQuestion"_s << questions << u"option 1"_s << kOneLine << QString();
        QTest::newRow("decision prompt, one line")
            << u"prompt"_s << QJsonObject{{u"text"_s, kOneLine}} << u"message"_s << kOneLine << QString();
        const QString messageLines = shortLines("Done with step ");
        QTest::newRow("decision prompt, short lines") << u"prompt"_s << QJsonObject{{u"text"_s, messageLines}}
                                                      << u"message"_s << messageLines << QString();
    }
    void cardTexts()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, field);
        QFETCH(QString, full);
        QFETCH(QString, rule);

        PresenterRig r;
        FakeSessionAnswers answers;
        InputRequestViewModel vm(r.presenter, r.keys, answers, r.panel, r.clock, r.settings);
        // A decision prompt is a session waiting for input whose last message and loaded history
        // carry the text, not a held tool.
        if (tool == u"prompt") {
            model::SessionState s = waitingForInput(QStringLiteral("s1"));
            s.conversationInfo->lastMessage = input.value(u"text"_s).toString();
            r.histories.loaded.insert(s.sessionId);
            r.histories.histories[s.sessionId] = {
                assistant(QStringLiteral("a1"), input.value(u"text"_s).toString())};
            r.presenter.rebuildCards({s});
        } else {
            r.presenter.rebuildCards({held(tool, input)});
        }
        // The card is read only after appear(); without it vm.card() is checked as set before any
        // text is taken.
        vm.appear();
        QVERIFY(vm.card());

        QStringList shown{vm.messageText(),
                          vm.plainMessage(),
                          vm.recommendation(),
                          vm.sessionName(),
                          vm.branch(),
                          vm.toolLabel(),
                          vm.lastTool().value<CardToolView>().summary};
        QAbstractItemModel &options = *vm.options();
        // Labels are keyed by their option number, so "option 2" finds the row numbered 2 whatever
        // its position.
        QHash<int, QString> labels;
        for (int row = 0; row < options.rowCount(); ++row) {
            const QModelIndex i = options.index(row, 0);
            labels.insert(i.data(OptionListModel::NumberRole).toInt(),
                          i.data(OptionListModel::LabelRole).toString());
            shown << i.data(OptionListModel::LabelRole).toString()
                  << i.data(OptionListModel::DescriptionRole).toString();
        }
        // The size is printed on failure so an oversize field shows by how much.
        for (const QString &text : std::as_const(shown))
            QVERIFY2(text.size() <= kLaidOutBound, qPrintable(QString::number(text.size())));

        // mid(7) skips "option " and leaves the number.
        const QString cut = field == u"message" ? vm.plainMessage() : labels.value(field.mid(7).toInt());
        QVERIFY2(leftOut(cut) > 0, qPrintable(cut.left(400)));
        QCOMPARE(kept(cut) + leftOut(cut), withoutLineBreaks(full));
        // The excerpt begins with the text itself, not with a note or a cut mark.
        QVERIFY(full.startsWith(cut.left(20)));

        if (!rule.isEmpty()) {
            // The keys must be given and the card read before a digit answers. Pressing "2" picks
            // the always-allow option.
            r.giveAndRead();
            QVERIFY(r.press(platform::KeyId::Other, QStringLiteral("2")));
            QCOMPARE(answers.calls.size(), 1);
            // The sent rule is the whole rule, not its excerpt, so a million-character command
            // goes out uncut.
            const QString sent = u"always s1 t1 "_s + tool + u':' + rule;
            QVERIFY2(answers.calls.first() == sent, qPrintable(answers.calls.first().left(200)));
        }
    }
};

// No GUI application is needed; the view models run on the core event loop.
QTEST_GUILESS_MAIN(TstCardCaps)
#include "tst_cardcaps.moc"
