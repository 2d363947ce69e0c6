// The program as a user meets it from the command line and from an install:
// `halcyra --help` and `--version` answer and change nothing, a mistyped
// option is refused, and `cmake --install` into a prefix gives a desktop
// entry whose Exec starts the installed program and whose icon is there.
#include "menu/xdgautostart.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out, err;
};

// Runs `program` in an empty home with no display; killed after 60 s.
Run runIn(const QString &home, const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

} // namespace

class TstInstalled : public QObject
{
    Q_OBJECT

private slots:
    // A request for help or the version prints it and exits: no display is
    // needed, no hook is installed, no walkthrough opens, no file is written.
    void helpAndVersionChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed"); // on standard output, or on standard error for a refusal
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                                << QStringLiteral("Usage: halcyra");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << QStringLiteral("Usage: halcyra");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                                   << QStringLiteral("halcyra " HALCYRA_VERSION "\n");
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << 0
                            << QStringLiteral("halcyra " HALCYRA_VERSION "\n");
        QTest::newRow("help after a URL")
            << QStringList{QStringLiteral("halcyra://auth"), QStringLiteral("--help")} << 0
            << QStringLiteral("Usage: halcyra");
    }
    void helpAndVersionChangeNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        QTemporaryDir home;
        const Run run = runIn(home.path(), QStringLiteral(HALCYRA_APP_PATH), arguments);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.out).contains(printed), run.out.constData());
        QVERIFY2(filesUnder(home.path()).isEmpty(), qPrintable(filesUnder(home.path()).join(u", ")));
    }

    // A mistyped option is refused with a pointer to --help; nothing starts.
    void unknownOptionIsRefused()
    {
        QTemporaryDir home;
        const Run run =
            runIn(home.path(), QStringLiteral(HALCYRA_APP_PATH),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--hepl")});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("unknown option --hepl") && run.err.contains("halcyra --help"),
                 run.err.constData());
        QVERIFY2(!QFileInfo::exists(home.filePath(QStringLiteral(".claude"))),
                 qPrintable(filesUnder(home.path()).join(u", ")));
    }

    // `cmake --install` into a prefix (with a space and a `$` in it): the
    // desktop entry starts the installed program by its path under
    // `current` (the program is off PATH), and its icon is installed.
    void installedEntryStartsTheInstalledProgram()
    {
        QTemporaryDir root;
        const QString prefix = root.path() + QStringLiteral("/my apps $HOME");
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(HALCYRA_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(HALCYRA_BINARY_ROOT),
                       QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());

        const QString entryPath = prefix + QStringLiteral("/share/applications/halcyra.desktop");
        QFile entry(entryPath);
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(filesUnder(prefix).join(u", ")));
        QString exec, icon;
        for (const QByteArray &line : entry.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                exec = QString::fromUtf8(line.mid(5));
            else if (line.startsWith("Icon="))
                icon = QString::fromUtf8(line.mid(5));
        }
        const std::optional<QString> program = halcyra::menu::desktopExecProgram(exec);
        QVERIFY2(program, qPrintable(exec));
        QCOMPARE(*program, prefix + QStringLiteral("/current/bin/halcyra"));
        QVERIFY2(exec.endsWith(QStringLiteral(" %u")), qPrintable(exec));
        QVERIFY(QFileInfo(*program).isExecutable());
        QCOMPARE(QFileInfo(*program).canonicalFilePath(),
                 QFileInfo(prefix + QStringLiteral("/versions/" HALCYRA_VERSION "/bin/halcyra"))
                     .canonicalFilePath());
        QCOMPARE(icon, prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/halcyra.svg"));
        QVERIFY(QFileInfo(icon).isFile());

        // What the entry starts is the installed program.
        QTemporaryDir home;
        const Run run = runIn(home.path(), *program, {QStringLiteral("--version")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("halcyra " HALCYRA_VERSION "\n"));

        const QString validate = QStringLiteral("/usr/bin/desktop-file-validate");
        if (QFileInfo(validate).isExecutable()) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(validate, {entryPath});
            QVERIFY(check.waitForFinished(30000));
            QVERIFY2(check.exitCode() == 0, check.readAll().constData());
        }
    }
};

QTEST_GUILESS_MAIN(TstInstalled)
#include "tst_installed.moc"
