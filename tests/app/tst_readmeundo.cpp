// The README from install to undo, on a home where Claude Code has been used:
// `cmake --install … --strip` and the menu link, the installed program
// started on a private desktop, Launch at Login switched on, then the undo
// to the letter: Launch at Login and Hooks off in the menu, Quit, the shell
// block's lines deleted, Halcyra's folders and the install removed. Every
// file, folder and link is then as it was before the install.
#include "appprocess.h"
#include "privatedesktop.h"
#include "screenmarks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using halcyra::testing::findMenuButton;
using halcyra::testing::settledMark;

namespace {

// The opened menu's rows on the 1440-wide private screen (the software
// renderer's layout with DejaVu Sans), while nothing above them has a second line.
const QPoint kLaunchAtLoginRow(600, 209);
const QPoint kHooksRow(600, 249);

const QByteArray kUserBashrc = "# my shell\nalias ll='ls -l'\n";
const QByteArray kUserSettings = R"json({"model": "opus", "permissions": {"allow": ["Bash(ls:*)"]}})json";

// Every entry under `root`: a folder, a link and its target, or a file and
// its content's hash; ~/.claude/settings.json by its JSON (the hooks' merge
// rewrites it pretty-printed, its keys sorted).
QMap<QString, QString> tree(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            entries[name] = QStringLiteral("link to ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entries[name] = QStringLiteral("folder");
        } else {
            QFile f(path);
            QByteArray content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
            if (name == u"home/.claude/settings.json")
                content = QJsonDocument::fromJson(content).toJson(QJsonDocument::Compact);
            entries[name] =
                QStringLiteral("file ") +
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        }
    }
    return entries;
}

QString differences(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList lines;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines << QStringLiteral("left behind: ") + it.key() + QStringLiteral(" (") + it.value() + u')';
        else if (before.value(it.key()) != it.value())
            lines << QStringLiteral("changed: ") + it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << QStringLiteral("gone: ") + it.key();
    }
    return lines.join(u'\n');
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `rm -rf` of the README's lines.
bool removeAll(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    return !info.exists() || QDir(path).removeRecursively();
}

} // namespace

class TstReadmeUndo : public QObject
{
    Q_OBJECT

private slots:
    void fromInstallToUndoNothingIsLeft()
    {
        halcyra::testing::PrivateDesktop desktop;
        START_PRIVATE_DESKTOP(desktop);
        QTemporaryDir scratch; // the test's screenshots, outside the home
        QTemporaryDir rootDir;
        const QString root = rootDir.path();
        halcyra::testing::AppProcess app(
            QStringLiteral("%1/home/.local/opt/halcyra/current/bin/halcyra").arg(root), root,
            desktop.displayName());
        const QString home = app.path(QStringLiteral("home"));

        // A desktop user's home where Claude Code has been used.
        QVERIFY(write(home + QStringLiteral("/.bashrc"), kUserBashrc));
        QVERIFY(write(home + QStringLiteral("/.claude/settings.json"), kUserSettings));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.claude/projects/-home-me-src")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share/applications")));
        // A desktop session where some program has read a desktop setting:
        // GLib's settings keep a per-session file in the runtime folder
        // ($XDG_RUNTIME_DIR/dconf/user), which Halcyra's reads of the desktop's
        // settings would otherwise be the first to make.
        const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (!gsettings.isEmpty()) {
            QProcess read;
            read.setProcessEnvironment(app.userEnvironment());
            read.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                   QStringLiteral("enable-animations")});
            QVERIFY(read.waitForFinished(30000));
        }
        const QMap<QString, QString> before = tree(root);

        // Install for one user, as the README says.
        const QString prefix = home + QStringLiteral("/.local/opt/halcyra");
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(HALCYRA_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(HALCYRA_BINARY_ROOT),
                       QStringLiteral("--prefix"), prefix, QStringLiteral("--strip")});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        // Installed without its debug sections.
        if (const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
            !readelf.isEmpty()) {
            for (const char *program : {"halcyra", "halcyra-renderer-question"}) {
                QProcess sections;
                sections.start(readelf, {QStringLiteral("-S"), QStringLiteral("-W"),
                                         prefix + QStringLiteral("/current/bin/") + QLatin1String(program)});
                QVERIFY(sections.waitForFinished(30000));
                const QByteArray table = sections.readAllStandardOutput();
                QVERIFY2(table.contains(".text") && !table.contains(".debug_"), program);
            }
        }
        const QString link = home + QStringLiteral("/.local/share/applications/halcyra.desktop");
        QVERIFY(QFile::link(prefix + QStringLiteral("/share/applications/halcyra.desktop"), link));

        // Started as from the applications menu, drawing as it chooses (so
        // the renderer question runs).
        app.seedReturningUser();
        app.setAppEnvironment(QStringLiteral("QT_QUICK_BACKEND"), QString());
        app.start();
        QVERIFY2(app.waitForLog(QStringLiteral("Hooks installed successfully"), std::chrono::seconds(60)),
                 qPrintable(app.tail()));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel closed"), std::chrono::seconds(60)),
                 qPrintable(app.tail()));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(app.path(QStringLiteral("data/Halcyra/graphics-renderer.json"))), 60000);
        QVERIFY(read(home + QStringLiteral("/.bashrc")).contains("# halcyra: begin (do not edit)"));
        QVERIFY(QFile::exists(home + QStringLiteral("/.claude/hooks/halcyra-state.py")));

        // The menu: Launch at Login on.
        QVERIFY(desktop.click(halcyra::testing::notchOn(desktop)));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on instances")), qPrintable(app.tail()));
        const auto button = settledMark(desktop, scratch.path(), findMenuButton);
        QVERIFY2(button, "the opened panel's menu button did not settle on the screen");
        QVERIFY(desktop.click(*button));
        QVERIFY2(app.waitForLog(QStringLiteral("Panel opened on menu")), qPrintable(app.tail()));
        QVERIFY2(settledMark(desktop, scratch.path(),
                             [](const QImage &screen) {
                                 return halcyra::testing::findQuitIn(screen, screen.rect());
                             }),
                 "the menu's Quit did not settle on the screen");
        const QString autostart = app.path(QStringLiteral("config/autostart"));
        QVERIFY(desktop.click(kLaunchAtLoginRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Launch at Login on")), qPrintable(app.tail()));
        QVERIFY(QDir(autostart).exists());
        desktop.shootIfAsked(QStringLiteral("undo-1-launch-at-login"));

        // The undo. 1: Launch at Login off.
        QVERIFY(desktop.click(kLaunchAtLoginRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Launch at Login off")), qPrintable(app.tail()));
        // 3: Hooks off (2, Accessibility, was never switched on here), then Quit.
        QVERIFY(desktop.click(kHooksRow));
        QVERIFY2(app.waitForLog(QStringLiteral("Menu: Hooks off")), qPrintable(app.tail()));
        desktop.shootIfAsked(QStringLiteral("undo-2-hooks-off"));
        const auto quit = settledMark(desktop, scratch.path(), [](const QImage &screen) {
            return halcyra::testing::findQuitIn(screen, screen.rect());
        });
        QVERIFY2(quit, "the menu's Quit did not settle on the screen");
        QVERIFY(desktop.click(*quit));
        QVERIFY2(app.waitForLog(QStringLiteral("Halcyra stopped")), qPrintable(app.tail()));
        QCOMPARE(app.quit(), 0);

        // 4: the block's lines out of the shell's file, and the lock file.
        QList<QByteArray> kept;
        bool inBlock = false;
        for (const QByteArray &line : read(home + QStringLiteral("/.bashrc")).split('\n')) {
            if (line == "# halcyra: begin (do not edit)")
                inBlock = true;
            else if (!inBlock)
                kept << line;
            if (line == "# halcyra: end")
                inBlock = false;
        }
        QByteArray bashrc = kept.join('\n');
        QVERIFY(QFile::remove(home + QStringLiteral("/.bashrc")));
        QVERIFY(write(home + QStringLiteral("/.bashrc"), bashrc));
        QVERIFY(QFile::remove(home + QStringLiteral("/.claude/.settings.lock")));
        // 5: Halcyra's own folders.
        for (const char *folder :
             {"config/Halcyra", "data/Halcyra", "cache/Halcyra", "cache/halcyra", "cache/com.halcyra"})
            QVERIFY(removeAll(app.path(QLatin1String(folder))));
        // 6: the install and the menu link.
        QVERIFY(removeAll(prefix));
        QVERIFY(removeAll(link));
        QDir().rmdir(home + QStringLiteral("/.local/opt")); // only when empty

        const QMap<QString, QString> after = tree(root);
        const QString left = differences(before, after);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

QTEST_GUILESS_MAIN(TstReadmeUndo)
#include "tst_readmeundo.moc"
