#include "hooktestsupport.h"

#include "hooks/shellrc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace ShellRc = halcyra::hooks::ShellRcManager;
using Kind = halcyra::hooks::ShellRcInstallResult::Kind;

namespace {

const QByteArray blockMark = QByteArrayLiteral("<BLOCK>");

// What the README's undo does by hand: the lines from the begin marker to
// the end marker deleted, nothing else.
QByteArray deleteBlockLines(const QByteArray &text)
{
    QList<QByteArray> kept;
    bool inside = false;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line == "# halcyra: begin (do not edit)")
            inside = true;
        else if (!inside && (i + 1 < lines.size() || !line.isEmpty()))
            kept << line + '\n';
        if (line == "# halcyra: end")
            inside = false;
    }
    return kept.join();
}

} // namespace

class TstShellRc : public QObject
{
    Q_OBJECT

private slots:
    void install_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QStringList>("extraEnv"); // NAME=relative path under the temporary root
        QTest::addColumn<QString>("file");         // start-up file, relative to the root
        QTest::addColumn<QByteArray>("before");    // null: no file; <BLOCK> stands for the block
        QTest::addColumn<QString>("extraFolder");  // created under HOME before the run
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("after"); // <BLOCK> stands for the block; null: unchanged

        const QByteArray untouched;
        QTest::newRow("missing file")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc") << QByteArray()
            << QString() << int(Kind::installed) << blockMark;
        QTest::newRow("old block moves to the end")
            << QStringLiteral("/usr/bin/zsh") << QStringList() << QStringLiteral("home/.zshrc")
            << QByteArray("a\n\n# halcyra: begin (do not edit)\nold body\n# halcyra: end\nb\n") << QString()
            << int(Kind::installed) << QByteArray("a\nb\n") + blockMark;
        QTest::newRow("last line without a line feed")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("alias l=ls") << QString() << int(Kind::installed)
            << QByteArray("alias l=ls\n") + blockMark;
        // Earlier versions wrote an empty line before the block; it goes.
        QTest::newRow("earlier block after an empty line")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("alias l=ls\n\n") + blockMark << QString() << int(Kind::installed)
            << QByteArray("alias l=ls\n") + blockMark;
        QTest::newRow("earlier block alone")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("\n") + blockMark << QString() << int(Kind::installed) << blockMark;
        QTest::newRow("block in place")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("alias l=ls\n") + blockMark + "alias g=git\n"
            << QString() << int(Kind::alreadyPresent) << untouched;
        QTest::newRow("begin without end")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("x\n# halcyra: begin (do not edit)\nfoo\n") << QString() << int(Kind::installed)
            << QByteArray("x\n# halcyra: begin (do not edit)\nfoo\n") + blockMark;
        QTest::newRow("user override")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("export HALCYRA_TERMINAL_ID=mine\n") << QString() << int(Kind::skippedUserOverride)
            << untouched;
        QTest::newRow("a mere mention is an override")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("echo \"$HALCYRA_TERMINAL_ID\"\n") << QString() << int(Kind::skippedUserOverride)
            << untouched;
        QTest::newRow("commented out is no override")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray(" \t# export HALCYRA_TERMINAL_ID=x\n") << QString() << int(Kind::installed)
            << QByteArray(" \t# export HALCYRA_TERMINAL_ID=x\n") + blockMark;
        QTest::newRow("home-manager text")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("# home-manager\nalias l=ls\n") << QString() << int(Kind::skippedHomeManager)
            << untouched;
        QTest::newRow("home-manager folder")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("alias l=ls\n") << QStringLiteral(".config/home-manager")
            << int(Kind::skippedHomeManager) << untouched;
        QTest::newRow("override wins over home-manager")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("# home-manager\nexport HALCYRA_TERMINAL_ID=1\n") << QString()
            << int(Kind::skippedUserOverride) << untouched;
        QTest::newRow("zsh under ZDOTDIR")
            << QStringLiteral("zsh") << QStringList{QStringLiteral("ZDOTDIR=zdot")}
            << QStringLiteral("zdot/.zshrc") << QByteArray() << QStringLiteral("../zdot")
            << int(Kind::installed) << blockMark;
        QTest::newRow("fish creates its folders")
            << QStringLiteral("/usr/bin/fish") << QStringList()
            << QStringLiteral("home/.config/fish/config.fish") << QByteArray() << QString()
            << int(Kind::installed) << blockMark;
        QTest::newRow("file that is not UTF-8")
            << QStringLiteral("/bin/bash") << QStringList() << QStringLiteral("home/.bashrc")
            << QByteArray("\xff\xfe\x00 binary") << QString() << int(Kind::failedToWrite) << untouched;
    }
    void install()
    {
        QFETCH(QString, shell);
        QFETCH(QStringList, extraEnv);
        QFETCH(QString, file);
        QFETCH(QByteArray, before);
        QFETCH(QString, extraFolder);
        QFETCH(int, kind);
        QFETCH(QByteArray, after);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        ShellRc::Environment env{{QStringLiteral("HOME"), home}, {QStringLiteral("SHELL"), shell}};
        for (const QString &pair : extraEnv)
            env.insert(pair.section(QLatin1Char('='), 0, 0),
                       root.filePath(pair.section(QLatin1Char('='), 1)));
        if (!extraFolder.isEmpty())
            QVERIFY(QDir(home).mkpath(extraFolder));
        const QString path = root.filePath(file);
        const QByteArray block = ShellRc::block(ShellRc::shellKind(env)).toUtf8();
        before.replace(blockMark, block);
        if (!before.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }

        const auto result = ShellRc::install(env);
        QCOMPARE(int(result.kind), kind);
        QCOMPARE(result.path, path);
        if (after.isNull()) {
            QCOMPARE(hooktest::readBytes(path), before);
            return;
        }
        const QByteArray written = hooktest::readBytes(path);
        QCOMPARE(written, QByteArray(after).replace(blockMark, block));
        // Idempotent: the next start finds the block and writes nothing.
        QCOMPARE(ShellRc::install(env).kind, Kind::alreadyPresent);
        QCOMPARE(hooktest::readBytes(path), written);
        // Deleting the block's lines by hand gives the file back, its last
        // line ended, with no empty line left where the block was.
        if (!before.contains("# halcyra:")) {
            QByteArray original = before;
            if (!original.isEmpty() && !original.endsWith('\n'))
                original += '\n';
            QCOMPARE(deleteBlockLines(written), original);
        }
    }

    void nothingToDoWithoutAKnownShellOrHome_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("home");
        QTest::addColumn<int>("kind");
        QTest::newRow("POSIX sh") << QStringLiteral("/bin/sh") << QStringLiteral("/tmp")
                                  << int(Kind::skippedUnknownShell);
        QTest::newRow("SHELL unset") << QString() << QStringLiteral("/tmp") << int(Kind::skippedUnknownShell);
        QTest::newRow("HOME empty") << QStringLiteral("/bin/bash") << QString()
                                    << int(Kind::skippedMissingHome);
    }
    void nothingToDoWithoutAKnownShellOrHome()
    {
        QFETCH(QString, shell);
        QFETCH(QString, home);
        QFETCH(int, kind);
        ShellRc::Environment env;
        if (!shell.isNull())
            env.insert(QStringLiteral("SHELL"), shell);
        env.insert(QStringLiteral("HOME"), home);
        QCOMPARE(int(ShellRc::install(env).kind), kind);
    }

    void realShellsGetOneStableIdPerTty()
    {
        QTemporaryDir root;
        QStringList shellFiles;
        for (const QString &shell : {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}) {
            const QString home = root.filePath(shell);
            QVERIFY(QDir().mkpath(home));
            const auto result = ShellRc::install(
                {{QStringLiteral("HOME"), home}, {QStringLiteral("SHELL"), QStringLiteral("/bin/") + shell}});
            QCOMPARE(result.kind, Kind::installed);
            shellFiles << shell + QLatin1Char('=') + result.path;
        }
        auto driver = hooktest::startPython(
            QStringList{QStringLiteral(HALCYRA_TEST_DATA "/hooks/ttyids.py")} + shellFiles, {});
        const QJsonObject ids = QJsonDocument::fromJson(hooktest::finish(*driver, 60000)).object();
        const QJsonArray expected = ids.value(QStringLiteral("expected")).toArray();
        QCOMPARE(expected.size(), 2);
        QVERIFY(expected.at(0) != expected.at(1));
        for (const QString &shell : {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}) {
            const QJsonArray got = ids.value(shell).toArray();
            QCOMPARE(got.size(), 3);
            QCOMPARE(got.at(0), expected.at(0)); // tty 1
            QCOMPARE(got.at(1), expected.at(0)); // tty 1 again: stable
            QCOMPARE(got.at(2), expected.at(1)); // tty 2: another id
        }
    }
};

QTEST_GUILESS_MAIN(TstShellRc)
#include "tst_shellrc.moc"
