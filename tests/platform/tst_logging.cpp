#include "platform/logging.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

HALCYRA_DEFINE_LOG(lcProbe, "Probe")

namespace {

struct Name
{
    const char *what;
    QString name;
    QString logged; // as the log line shows it
};

// Names as they come from outside: a working folder, a terminal's title, a
// hook message's field.
const QList<Name> &names()
{
    static const QList<Name> table = {
        {"plain, not ASCII", u"/home/u/projets/café ☕"_s, u"/home/u/projets/café ☕"_s},
        {"line feed forging a line", u"/tmp/x\nhalcyra.NotchRoot: Card: Bash for 1234abcd"_s,
         u"/tmp/x\\nhalcyra.NotchRoot: Card: Bash for 1234abcd"_s},
        {"colour escape", u"/tmp/\x1b[31mred\x1b[0m"_s, u"/tmp/\\x1B[31mred\\x1B[0m"_s},
        {"tab and carriage return", u"a\tb\rc"_s, u"a\\tb\\rc"_s},
        {"DEL, C1 control sequence introducer",
         u"a\x7f"
         u"b\u009b2J"_s,
         u"a\\x7Fb\\x9B2J"_s},
        {"Unicode line separators", u"a\u2028b\u2029c"_s, u"a\\u2028b\\u2029c"_s},
        {"bell and NUL", u"a\x07z"_s + QChar(0) + u"y"_s, u"a\\x07z\\x00y"_s},
        {"line feeds at the end", u"/tmp/name\n\n"_s, u"/tmp/name"_s},
        // A folder that reads "txt.exe" backwards; the rest of the line after it too.
        {"right-to-left override", u"/home/u/\u202Eexe.txt"_s, u"/home/u/\\u202Eexe.txt"_s},
        {"embeddings, overrides and their end", u"a\u202Ab\u202Bc\u202Cd\u202De"_s,
         u"a\\u202Ab\\u202Bc\\u202Cd\\u202De"_s},
        {"isolates", u"a\u2066b\u2067c\u2068d\u2069e"_s, u"a\\u2066b\\u2067c\\u2068d\\u2069e"_s},
        {"marks", u"a\u200Eb\u200Fc\u061Cd"_s, u"a\\u200Eb\\u200Fc\\u061Cd"_s},
        // Right-to-left text itself is no control: it stays as written.
        {"Hebrew and Arabic", u"/home/u/תיקון/كتابة"_s, u"/home/u/תיקון/كتابة"_s},
    };
    return table;
}

// The child: each name through the handler the app installs, written by
// Qt's own handler to standard error, one message per name.
int logNames()
{
    platform::installLogEscaping();
    platform::installLogEscaping(); // a second call must not chain the handler to itself
    for (const Name &name : names())
        qCInfo(lcProbe).noquote() << "Discovered session 1234abcd in" << name.name;
    // Quoted output is escaped by QDebug already: not a second time.
    qCWarning(lcProbe) << u"a\nb"_s;
    return 0;
}

} // namespace

class TstLogging : public QObject
{
    Q_OBJECT

private slots:
    void escapesControlCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logged");
        for (const Name &name : names())
            QTest::newRow(name.what) << name.name << name.logged;
    }
    void escapesControlCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, logged);
        QCOMPARE(platform::escapeControlCharacters(name), logged);
    }

    // The app's log as it reaches standard error: one line per message, each
    // line's text escaped, nothing a terminal would act on.
    void everyMessageKeepsToItsLine()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HALCYRA_LOG_PROBE"_s, u"1"_s);
        env.remove(u"QT_MESSAGE_PATTERN"_s);
        env.insert(u"QT_LOGGING_RULES"_s, u"halcyra.*.info=true"_s);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QByteArray err = child.readAllStandardError();
        for (const char c : err)
            QVERIFY2(c == '\n' || uchar(c) >= 0x20, qPrintable(QString::number(uchar(c), 16)));
        QVERIFY2(!err.contains("\xc2\x9b") && !err.contains("\xe2\x80\xa8"), err.constData());
        // Nor any bidirectional control, which would reorder the line.
        static const QString bidi =
            u"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069"_s;
        for (const QChar c : QString::fromUtf8(err))
            QVERIFY2(!bidi.contains(c), qPrintable(QString::number(c.unicode(), 16)));
        QStringList expected;
        for (const Name &name : names())
            expected << u"halcyra.Probe: Discovered session 1234abcd in "_s + name.logged;
        expected << u"halcyra.Probe: \"a\\nb\""_s;
        QCOMPARE(QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts), expected);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("HALCYRA_LOG_PROBE"))
        return logNames();
    TstLogging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
