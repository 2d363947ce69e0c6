// Where the app finds Claude Code's `claude` command: on PATH, and where its
// installers put it when the app was started with a PATH that lacks it
// (from a desktop menu, at login, from another shell). Real files in a
// temporary home.
#include "services/clipresenceprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using halcyra::services::CliPresenceProbe;
using halcyra::services::findClaudeCode;

namespace {

// Lays out `entries` under `home`: "a/b/claude" an executable script,
// "a/claude!" a file that is not executable, "a/claude/" a folder,
// "a/claude->x/y" a symbolic link to home/x/y.
bool layOut(const QString &home, const QStringList &entries)
{
    for (QString entry : entries) {
        entry.replace(QStringLiteral("{home}"), home);
        if (entry.endsWith(u'/')) {
            if (!QDir().mkpath(home + u'/' + entry))
                return false;
            continue;
        }
        const qsizetype arrow = entry.indexOf(QStringLiteral("->"));
        const QString path = home + u'/' + (arrow < 0 ? entry : entry.left(arrow));
        const bool executable = !path.endsWith(u'!');
        const QString file = executable ? path : path.chopped(1);
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            return false;
        if (arrow >= 0) {
            if (!QFile::link(home + u'/' + entry.mid(arrow + 2), file))
                return false;
            continue;
        }
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(executable ? "#!/bin/sh\n" : "not a program\n") < 0)
            return false;
        f.close();
        if (!f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner))
            return false;
    }
    return true;
}

// An environment with only `variables` ("NAME=value", {home} replaced): no
// PATH unless given, as under a desktop session that never read the shell's
// start-up files.
QProcessEnvironment environment(const QString &home, const QStringList &variables)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    for (QString v : variables) {
        v.replace(QStringLiteral("{home}"), home);
        env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    }
    return env;
}

bool claudeInstalledSystemWide()
{
    for (const char *path : {"/usr/local/bin/claude", "/usr/bin/claude"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return true;
    return false;
}

} // namespace

class TstClaudeCodeFinder : public QObject
{
    Q_OBJECT

private slots:
    void findsWhereInstallersPutIt_data()
    {
        QTest::addColumn<QStringList>("entries"); // under the home, see layOut()
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("found"); // relative to the home; empty: not found

        const QStringList none;
        QTest::newRow("on PATH") << QStringList{QStringLiteral("tools/bin/claude")}
                                 << QStringList{QStringLiteral("PATH=/nonexistent:{home}/tools/bin")}
                                 << "tools/bin/claude";
        // Claude Code's own advice for npm without root: a user prefix.
        QTest::newRow("npm prefix in ~/.npmrc")
            << QStringList{QStringLiteral(".npm-packages/bin/claude"), QStringLiteral(".npmrc!")} << none
            << ".npm-packages/bin/claude";
        QTest::newRow("npm prefix in the environment")
            << QStringList{QStringLiteral("node-global/bin/claude")}
            << QStringList{QStringLiteral("NPM_CONFIG_PREFIX={home}/node-global")}
            << "node-global/bin/claude";
        QTest::newRow("npm prefix in the npmrc the environment names")
            << QStringList{QStringLiteral("apps/npm/bin/claude"), QStringLiteral("conf/npmrc!")}
            << QStringList{QStringLiteral("npm_config_userconfig={home}/conf/npmrc")}
            << "apps/npm/bin/claude";
        QTest::newRow("~/.npm-global")
            << QStringList{QStringLiteral(".npm-global/bin/claude")} << none << ".npm-global/bin/claude";
        // The native installer: a link to the version it downloaded.
        QTest::newRow("~/.local/bin, a link")
            << QStringList{QStringLiteral(".local/share/claude/versions/2.1.346"),
                           QStringLiteral(".local/bin/claude->.local/share/claude/versions/2.1.346")}
            << none << ".local/bin/claude";
        QTest::newRow("~/.claude/local")
            << QStringList{QStringLiteral(".claude/local/claude")} << none << ".claude/local/claude";
        QTest::newRow("nvm, newest Node first")
            << QStringList{QStringLiteral(".nvm/versions/node/v9.11.2/bin/claude"),
                           QStringLiteral(".nvm/versions/node/v20.11.1/bin/claude"),
                           QStringLiteral(".nvm/versions/node/v18.20.0/bin/claude")}
            << none << ".nvm/versions/node/v20.11.1/bin/claude";
        QTest::newRow("PATH first") << QStringList{QStringLiteral("tools/bin/claude"),
                                                   QStringLiteral(".local/bin/claude")}
                                    << QStringList{QStringLiteral("PATH={home}/tools/bin")}
                                    << "tools/bin/claude";
        // What is not a program is passed over.
        QTest::newRow("not executable") << QStringList{QStringLiteral(".local/bin/claude!")} << none << "";
        QTest::newRow("a dangling link")
            << QStringList{QStringLiteral(".local/bin/claude->.local/share/claude/versions/gone")} << none
            << "";
        QTest::newRow("a folder") << QStringList{QStringLiteral(".local/bin/claude/")} << none << "";
        QTest::newRow("passed over for the next")
            << QStringList{QStringLiteral(".local/bin/claude!"), QStringLiteral(".claude/local/claude")}
            << none << ".claude/local/claude";
        // A relative folder would let the working directory choose the program.
        QTest::newRow("relative PATH folder and prefix")
            << QStringList{QStringLiteral("bin/claude"), QStringLiteral(".npmrc!")}
            << QStringList{QStringLiteral("PATH=bin:."), QStringLiteral("NPM_CONFIG_PREFIX=.")} << "";
    }
    void findsWhereInstallersPutIt()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, variables);
        QFETCH(QString, found);
        if (found.isEmpty() && claudeInstalledSystemWide())
            QSKIP_ABSENT("needs a machine without a system-wide claude");
        QTemporaryDir dir;
        const QString home = dir.path();
        QVERIFY(layOut(home, entries));
        // The npmrc files these rows name: npm's own format, a comment, quotes, ${HOME}.
        for (const QString &npmrc : {QStringLiteral("/.npmrc"), QStringLiteral("/conf/npmrc")}) {
            if (!QFileInfo::exists(home + npmrc))
                continue;
            QFile f(home + npmrc);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (npmrc == u"/.npmrc" &&
                QTest::currentDataTag() == QByteArray("relative PATH folder and prefix"))
                f.write("prefix=bin/..\n");
            else if (npmrc == u"/.npmrc")
                f.write("; set by the user\nfund=false\nprefix=~/.npm-packages\n");
            else
                f.write("prefix = \"${HOME}/apps/npm\"\n");
        }
        const QString path = findClaudeCode(home, environment(home, variables));
        QCOMPARE(path, found.isEmpty() ? QString() : home + u'/' + found);
    }

    // The footer's "Install Claude Code" comes from this probe: started with
    // a PATH that lacks claude it still finds the install, and keeps its
    // first answer for the run.
    void probeFindsAnInstallOffPathOnce()
    {
        if (claudeInstalledSystemWide())
            QSKIP_ABSENT("needs a machine without a system-wide claude");
        QTemporaryDir dir;
        const QString home = dir.path();
        const QProcessEnvironment env =
            environment(home, {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("SHELL=/bin/bash")});
        CliPresenceProbe missing(home, env);
        QVERIFY(!missing.isInstalled());
        QVERIFY(layOut(home, {QStringLiteral(".npm-global/bin/claude")}));
        QVERIFY(!missing.isInstalled()); // installed meanwhile: seen at the next start
        CliPresenceProbe next(home, env);
        QVERIFY(next.isInstalled());
    }
};

QTEST_GUILESS_MAIN(TstClaudeCodeFinder)
#include "tst_claudecodefinder.moc"
