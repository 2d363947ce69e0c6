#include "approvals/permissionrules.h"
#include "approvals/textutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::approvals;

Q_DECLARE_METATYPE(ToolInput)

namespace {

QStringList texts(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out << QString::fromLatin1(s);
    return out;
}

} // namespace

class TstPermissionRules : public QObject
{
    Q_OBJECT

private slots:
    // Rows live in a fixture so the exact JSON Claude Code receives reads as JSON.
    // A row with "update", "content" or "label" expects a rule; "content" absent
    // then means a whole-tool rule; "update" is compared key for key, so a null
    // "ruleContent" where it should be absent fails.
    void suggestedRule_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<ToolInput>("input");
        QTest::addColumn<QJsonObject>("row");

        QFile f(QStringLiteral(HALCYRA_TEST_DATA "/approvals/permission-rules.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray rows = QJsonDocument::fromJson(f.readAll()).array();
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            QTest::newRow(row.value(QLatin1String("name")).toString().toUtf8().constData())
                << row.value(QLatin1String("tool")).toString()
                << (row.value(QLatin1String("input")).isObject()
                        ? halcyra::model::anyCodableMapFromJson(row.value(QLatin1String("input")).toObject())
                        : ToolInput())
                << row;
        }
    }

    void suggestedRule()
    {
        QFETCH(QString, tool);
        QFETCH(ToolInput, input);
        QFETCH(QJsonObject, row);

        const auto rule = suggestedPermissionRule(tool, input);
        const bool expectRule = row.contains(QLatin1String("update")) ||
                                row.contains(QLatin1String("content")) ||
                                row.contains(QLatin1String("label"));
        QCOMPARE(rule.has_value(), expectRule);
        if (!rule)
            return;
        QCOMPARE(rule->toolName, tool);
        QCOMPARE(rule->destination, QStringLiteral("localSettings"));
        if (row.contains(QLatin1String("update")))
            QCOMPARE(rule->permissionUpdate(), row.value(QLatin1String("update")).toObject());
        const QJsonValue content = row.value(QLatin1String("content"));
        if (!row.contains(QLatin1String("update")))
            QCOMPARE(rule->ruleContent,
                     content.isString() ? std::optional(content.toString()) : std::nullopt);
        if (row.contains(QLatin1String("label")))
            QCOMPARE(alwaysAllowLabel(rule->toolName, rule->ruleContent),
                     row.value(QLatin1String("label")).toString());
    }

    // The command walks as they split and word the whole text: quotes and
    // backslashes keep what they hold, separators and spaces go.
    void commandWalks_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QStringList>("firstWords");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("separators") << "a;;b&&c||d|e" << texts({"a", "", "b", "c", "d|e"}) << texts({"a"})
                                    << false;
        QTest::newRow("quoted and escaped separators")
            << "'a;b' x\\;y;c" << texts({"'a;b' x\\;y", "c"}) << texts({"'a;b'", "x\\;y"}) << false;
        QTest::newRow("quoted words")
            << "a 'b c'd\\ e|f" << texts({"a 'b c'd\\ e|f"}) << texts({"a", "'b c'd\\ e"}) << true;
        QTest::newRow("redirect of a descriptor")
            << "x y 2>z" << texts({"x y 2>z"}) << texts({"x", "y"}) << true;
        QTest::newRow("trailing backslash") << "a\\" << texts({"a\\"}) << texts({"a\\"}) << false;
        QTest::newRow("unclosed quote")
            << "a \"b; c" << texts({"a \"b; c"}) << texts({"a", "\"b; c"}) << false;
    }
    void commandWalks()
    {
        QFETCH(QString, command);
        QTEST(splitTopLevelCommands(command), "segments");
        const CommandWords words = commandWords(splitTopLevelCommands(command).first());
        QTEST(words.words, "firstWords");
        QTEST(words.stoppedAtRedirect, "stopped");
    }

    // The rule prefix reads the first command's first words only; it must be
    // what the whole walks give (the first command trimmed, all its words).
    void bashPrefixMatchesTheWholeWalk_data()
    {
        QTest::addColumn<QString>("command");
        const QString huge(200'000, u'A');
        for (const QString &command :
             {QStringLiteral("a"),
              QStringLiteral("a b"),
              QStringLiteral("a b c"),
              QStringLiteral("a b|c"),
              QStringLiteral("a |c"),
              QStringLiteral("a b |"),
              QStringLiteral("a 'b c' d"),
              QStringLiteral("a b\\ ;c"),
              QStringLiteral("a b\\ "),
              QStringLiteral("a\tb\t;"),
              QStringLiteral("echo 'x;y' && z"),
              QStringLiteral("  ; a"),
              QStringLiteral("&&"),
              QStringLiteral("a\\"),
              QStringLiteral("x 2>y"),
              QStringLiteral("x y 1>z w"),
              QStringLiteral("\"a b\" 'c"),
              QStringLiteral("a b ||c d e"),
              QStringLiteral(" \t x"),
              QString(QStringLiteral("echo '") + huge + QStringLiteral("' | base64 -d")),
              QString(QStringLiteral("python3 -c \"") + huge + u'"'),
              QString(huge + QStringLiteral(" x y")),
              QString(QStringLiteral("a b c ") + huge)})
            QTest::addRow("%s", qPrintable(command.left(24))) << command;
    }
    void bashPrefixMatchesTheWholeWalk()
    {
        QFETCH(QString, command);
        std::optional<QString> whole;
        const QString trimmed = command.trimmed();
        const QStringList segments = splitTopLevelCommands(trimmed);
        const QString first = segments.isEmpty() ? QString() : trimSpacesAndTabs(segments.first());
        const CommandWords cw = commandWords(first);
        const QStringList &w = cw.words;
        if (!trimmed.isEmpty() && !first.isEmpty() && !w.isEmpty()) {
            if (cw.stoppedAtRedirect)
                whole = (w.size() == 1 ? w[0] : w[0] + u' ' + w[1]) + QStringLiteral(":*");
            else if (w.size() == 1)
                whole = w[0];
            else if (w.size() == 2)
                whole = w[0] + u' ' + w[1];
            else
                whole = w[0] + u' ' + w[1] + QStringLiteral(":*");
        }
        QCOMPARE(bashRulePrefix(command), whole);
    }

    void labelFallbacks_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("content"); // null: no content
        QTest::addColumn<QString>("label");
        QTest::newRow("read without content") << "Read" << QString() << "Yes, always allow reading Read";
        QTest::newRow("read of the root") << "Read"
                                          << "//"
                                          << "Yes, always allow reading /";
        QTest::newRow("fetch without domain prefix") << "WebFetch"
                                                     << "example.org"
                                                     << "Yes, always allow fetching example.org";
        QTest::newRow("bash content unchanged") << "Bash"
                                                << "a  b:*"
                                                << "Yes, and don't ask again for: a  b:*";
        QTest::newRow("other tool ignores content") << "Task"
                                                    << "x"
                                                    << "Yes, always allow Task";
    }

    void labelFallbacks()
    {
        QFETCH(QString, tool);
        QFETCH(QString, content);
        QFETCH(QString, label);
        QCOMPARE(alwaysAllowLabel(tool, content.isNull() ? std::nullopt : std::optional(content)), label);
    }
};

QTEST_GUILESS_MAIN(TstPermissionRules)
#include "tst_permissionrules.moc"
