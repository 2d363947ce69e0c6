// Every text item of every view names its text format. Qt's default format
// guesses: a text that looks like markup is drawn styled and its images are
// fetched, so a tool name or a title from Claude Code could make the panel
// load a URL. Plain text is the rule; a text built from escaped parts may be
// styled when it is listed below with the reason.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct StyledText
{
    const char *file;
    const char *objectName;
    const char *reason;
};

constexpr StyledText kStyledTexts[] = {
    {"InputRequestView.qml", "cardMessage", "the Bash command, coloured from escaped runs by CommandText"},
    {"InputRequestView.qml", "terminalPlan", "a plan's runs, each escaped by MessageBlock::richText"},
    {"ApprovalQueueView.qml", "requestCommand",
     "the Bash command, coloured from escaped runs by CommandText"},
    {"MarkdownBlock.qml", "markdownRun", "Markdown runs, built from escaped text by the document layer"},
};

struct TextElement
{
    QString file;
    int line = 0;
    QString type;
    QString format; // empty: none named
    QString objectName;
};

// The body of the element whose "{" is at `open`, nested elements included.
QString elementBody(const QString &source, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        if (source[i] == u'{')
            ++depth;
        else if (source[i] == u'}' && --depth == 0)
            return source.mid(open + 1, i - open - 1);
    }
    return source.mid(open + 1);
}

QList<TextElement> textElements(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QString source = QString::fromUtf8(file.readAll());
    source.replace(QRegularExpression(QStringLiteral("//[^\n]*")), QString());
    static const QRegularExpression element(QStringLiteral("\\b(Text|TextEdit|TextArea|Label)\\s*\\{"));
    static const QRegularExpression format(QStringLiteral("\\btextFormat\\s*:\\s*([^;\n]+)"));
    static const QRegularExpression name(QStringLiteral("\\bobjectName\\s*:\\s*\"([^\"]*)\""));
    QList<TextElement> out;
    for (auto it = element.globalMatch(source); it.hasNext();) {
        const auto match = it.next();
        const QString body = elementBody(source, match.capturedEnd() - 1);
        TextElement e;
        e.file = path;
        e.line = int(source.left(match.capturedStart()).count(u'\n')) + 1;
        e.type = match.captured(1);
        e.format = format.match(body).captured(1).trimmed();
        e.objectName = name.match(body).captured(1);
        out << e;
    }
    return out;
}

bool listedAsStyled(const TextElement &e)
{
    const QString file = e.file.section(u'/', -1);
    for (const StyledText &s : kStyledTexts) {
        if (file == QLatin1String(s.file) && e.objectName == QLatin1String(s.objectName))
            return true;
    }
    return false;
}

} // namespace

class TstPlainTextViews : public QObject
{
    Q_OBJECT

private slots:
    void everyTextNamesItsFormat()
    {
        int seen = 0;
        QStringList faults;
        QDirIterator files(QStringLiteral(HALCYRA_SOURCE_ROOT "/src"), {QStringLiteral("*.qml")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            for (const TextElement &e : textElements(files.next())) {
                ++seen;
                const QString where =
                    e.file.mid(qsizetype(sizeof(HALCYRA_SOURCE_ROOT))) + u':' + QString::number(e.line);
                if (e.format.isEmpty())
                    faults << where + u": " + e.type + u" names no textFormat (the default reads markup)";
                else if (e.format != u"Text.PlainText" && e.format != u"TextEdit.PlainText" &&
                         !listedAsStyled(e))
                    faults << where + u": " + e.type + u" is " + e.format +
                                  u", not plain and not listed as escaped";
            }
        }
        QVERIFY2(seen > 0, "no QML text items found under src");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The scan itself: it finds an element without a format, one with a
    // conditional format, and skips what is commented out.
    void scannerReadsElements()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Probe.qml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Item {\n"
                   "    // Text { text: \"commented\" }\n"
                   "    Text { text: a; color: \"white\" }\n"
                   "    Text {\n        objectName: \"m\"\n        textFormat: s ? Text.StyledText : "
                   "Text.PlainText\n"
                   "        MouseArea { }\n    }\n"
                   "    Label { text: b; textFormat: Text.PlainText }\n"
                   "}\n");
        file.close();
        const QList<TextElement> found = textElements(path);
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0].line, 3);
        QVERIFY(found[0].format.isEmpty());
        QCOMPARE(found[1].format, QStringLiteral("s ? Text.StyledText : Text.PlainText"));
        QCOMPARE(found[1].objectName, QStringLiteral("m"));
        QCOMPARE(found[2].type, QStringLiteral("Label"));
        QCOMPARE(found[2].format, QStringLiteral("Text.PlainText"));
    }
};

QTEST_MAIN(TstPlainTextViews)
#include "tst_plaintextviews.moc"
