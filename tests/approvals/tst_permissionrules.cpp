#include "approvals/permissionrules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace halcyra::approvals;

Q_DECLARE_METATYPE(ToolInput)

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
