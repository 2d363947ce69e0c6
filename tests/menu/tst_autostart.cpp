// Launch at login through an XDG autostart entry: real files in a temporary
// config folder, and the entry's Exec line started by GLib's own launcher.
#include "menu/xdgautostart.h"
#include "updates/installlayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using halcyra::menu::XdgAutostart;

namespace {
// Reads the whole file, or gives an empty array when it cannot be opened, so a missing entry
// compares as empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte of data is written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
} // namespace

class TstAutostart : public QObject
{
    Q_OBJECT

private slots:
    void enableWritesTheEntryAndDisableRemovesIt()
    {
        QTemporaryDir config;
        XdgAutostart autostart(QStringLiteral("com.example.Halcyra"),
                               QStringLiteral("/opt/halcyra/bin/halcyra"), config.path());
        // The entry lives in an autostart folder under the given config folder and is named by the
        // id plus .desktop.
        QCOMPARE(autostart.entryPath(),
                 config.path() + QStringLiteral("/autostart/com.example.Halcyra.desktop"));
        QVERIFY(!autostart.isEnabled());

        QVERIFY(autostart.enable());
        QVERIFY(autostart.isEnabled());
        // X-Halcyra-Made-Folder=true appears because the fresh temporary config folder had no
        // autostart folder until enable created it.
        QCOMPARE(readAll(autostart.entryPath()),
                 QByteArray("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Halcyra\n"
                            "Comment=Follows your Claude Code sessions from the top of the screen\n"
                            "Exec=\"/opt/halcyra/bin/halcyra\"\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n"
                            "X-Halcyra-Made-Folder=true\n"));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(autostart.entryPath()).constData(), &st), 0);
        // Only the permission bits are compared: the entry must be readable by all and writable by
        // its owner alone.
        QCOMPARE(st.st_mode & 0777, 0644u);
        // No temporary file is left beside it.
        QCOMPARE(
            QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden).size(),
            1);

        QVERIFY(autostart.disable());
        // After disable the file is gone, and isEnabled agrees.
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.disable()); // nothing to remove is no failure
    }

    // Switching it off takes the autostart folder away with the entry when
    // enable made the folder (also an enable of an earlier run) and nothing
    // else is in it; the desktop's own folder stays.
    void theFolderGoesWithTheEntryWhenEnableMadeIt_data()
    {
        QTest::addColumn<bool>("folderBefore");
        QTest::addColumn<QString>("otherEntry"); // put into the folder after enable
        QTest::addColumn<bool>("folderAfter");
        QTest::newRow("made by enable") << false << QString() << false;
        QTest::newRow("the desktop's folder") << true << QString() << true;
        QTest::newRow("made, then used by another program")
            << false << QStringLiteral("other.desktop") << true;
    }
    void theFolderGoesWithTheEntryWhenEnableMadeIt()
    {
        QFETCH(bool, folderBefore);
        QFETCH(QString, otherEntry);
        QFETCH(bool, folderAfter);
        QTemporaryDir config;
        const QString folder = config.path() + QStringLiteral("/autostart");
        if (folderBefore)
            QVERIFY(QDir().mkpath(folder));
        {
            // This object is destroyed before the second one enables. Whether enable made the
            // folder must therefore come from the entry already on disk, not from anything the
            // object remembers.
            XdgAutostart earlierRun(QStringLiteral("com.example.Halcyra"),
                                    QStringLiteral("/opt/halcyra/bin/halcyra"), config.path());
            QVERIFY(earlierRun.enable());
        }
        XdgAutostart autostart(QStringLiteral("com.example.Halcyra"),
                               QStringLiteral("/opt/halcyra/bin/halcyra"), config.path());
        QVERIFY(autostart.enable()); // written again, the folder there already
        QVERIFY(autostart.isEnabled());
        // The other entry is added only after both enables, so disable finds the folder no longer
        // empty and leaves it.
        if (!otherEntry.isEmpty()) {
            QFile f(folder + u'/' + otherEntry);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(autostart.disable());
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QCOMPARE(QFileInfo(folder).isDir(), folderAfter);
        // The config folder above autostart stays in every row; only the autostart folder may go.
        QVERIFY(QFileInfo(config.path()).isDir());
    }

    // On only for an entry that starts this install: the program it was made for.
    void statusReadBack_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        const QByteArray group = "[Desktop Entry]\n";
        // The program the object below is given. Only an Exec naming exactly it, quoted or not and
        // with or without arguments, inside the [Desktop Entry] group reads as on.
        const QByteArray ours = "Exec=\"/opt/halcyra/current/bin/halcyra\"\n";
        QTest::newRow("plain") << group + ours << true;
        QTest::newRow("unquoted") << group + "Exec=/opt/halcyra/current/bin/halcyra\n" << true;
        QTest::newRow("with an argument") << group + "Exec=/opt/halcyra/current/bin/halcyra --quiet\n"
                                          << true;
        QTest::newRow("hidden") << group + ours + "Hidden=true\n" << false;
        QTest::newRow("switched off") << group + ours + "X-GNOME-Autostart-enabled=false\n" << false;
        // Keys of another group do not count.
        QTest::newRow("hidden action") << group + ours + "[Desktop Action x]\nHidden=true\n" << true;
        QTest::newRow("exec of an action") << group + "[Desktop Action x]\n" + ours << false;
        QTest::newRow("no exec") << group << false;
        QTest::newRow("another program") << group + "Exec=/usr/bin/halcyra\n" << false;
        // A path under versions is not the configured current path, so the entry reads as off.
        QTest::newRow("a version folder of this install")
            << group + "Exec=\"/opt/halcyra/versions/0.1.0/bin/halcyra\"\n"
            << false;
        // A quote that never closes leaves the Exec value unreadable, so the entry reads as off.
        QTest::newRow("unterminated quote") << group + "Exec=\"/opt/halcyra/current/bin/halcyra\n" << false;
    }

    void statusReadBack()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir config;
        XdgAutostart autostart(QStringLiteral("halcyra"), QStringLiteral("/opt/halcyra/current/bin/halcyra"),
                               config.path());
        QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/autostart")));
        // The entry is written by hand into the folder made above, so isEnabled is tested against
        // files enable never produced.
        QVERIFY(writeFile(autostart.entryPath(), entry));
        QCOMPARE(autostart.isEnabled(), enabled);
        // Enabling again replaces a switched-off entry with one that starts.
        QVERIFY(autostart.enable());
        QVERIFY(autostart.isEnabled());
    }

    // The entry of a versioned install starts whatever version is current, so
    // an update that switches `current` is what starts at the next login.
    void entryStartsTheCurrentVersion_data()
    {
        QTest::addColumn<QString>("layout");  // "versioned", "plain", "no current link"
        QTest::addColumn<QString>("started"); // the executable run, relative to the root
        QTest::addColumn<QString>("exec");    // the entry's program, relative to the root
        QTest::newRow("version folder") << "versioned"
                                        << "versions/0.1.0/bin/halcyra"
                                        << "current/bin/halcyra";
        QTest::newRow("through current") << "versioned"
                                         << "current/bin/halcyra"
                                         << "current/bin/halcyra";
        QTest::newRow("older version after an update") << "updated"
                                                       << "versions/0.1.0/bin/halcyra"
                                                       << "current/bin/halcyra";
        QTest::newRow("plain install") << "plain"
                                       << "bin/halcyra"
                                       << "bin/halcyra";
        QTest::newRow("version folder without current link") << "no current link"
                                                             << "versions/0.1.0/bin/halcyra"
                                                             << "versions/0.1.0/bin/halcyra";
    }

    void entryStartsTheCurrentVersion()
    {
        QFETCH(QString, layout);
        QFETCH(QString, started);
        QFETCH(QString, exec);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/prefix");
        // Creates an owner-executable shell script at root/relative, making its parent folders
        // first.
        auto program = [&root](const QString &relative) {
            const QString path = root + u'/' + relative;
            QDir().mkpath(QFileInfo(path).path());
            return writeFile(path, "#!/bin/sh\n") &&
                   QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        if (layout == u"plain") {
            QVERIFY(program(QStringLiteral("bin/halcyra")));
        } else {
            QVERIFY(program(QStringLiteral("versions/0.1.0/bin/halcyra")));
            if (layout == u"updated")
                QVERIFY(program(QStringLiteral("versions/0.2.0/bin/halcyra")));
            // The link target is relative, so it resolves against root: current leads to
            // versions/0.2.0 in the updated layout and to versions/0.1.0 otherwise.
            if (layout != u"no current link")
                QVERIFY(QFile::link(layout == u"updated" ? QStringLiteral("versions/0.2.0")
                                                         : QStringLiteral("versions/0.1.0"),
                                    root + QStringLiteral("/current")));
        }
        // launchPath maps the running executable to what the entry should start. In the updated
        // row versions/0.1.0/bin/halcyra is running while current leads to 0.2.0, yet the result
        // is root/current/bin/halcyra. With no current link, the version folder path comes back
        // unchanged.
        const QString launch = halcyra::updates::InstallLayout::launchPath(root + u'/' + started);
        QCOMPARE(launch, root + u'/' + exec);

        XdgAutostart autostart(QStringLiteral("halcyra"), launch, dir.path() + QStringLiteral("/config"));
        QVERIFY(autostart.enable());
        QVERIFY(autostart.isEnabled());
        // The newlines on both sides make this match a whole line of the entry, with the path
        // inside quotes.
        const QByteArray line = "\nExec=\"" + QFile::encodeName(root + u'/' + exec) + "\"\n";
        QVERIFY(readAll(autostart.entryPath()).contains(line));
    }

    // A copy started from its build folder (`make run`) writes no entry: it
    // would start that build tree at every login. An installed one does.
    void onlyAnInstalledCopyStartsAtLogin_data()
    {
        QTest::addColumn<QString>("started"); // relative to the root
        QTest::addColumn<bool>("buildTree");
        QTest::newRow("make run") << "build/dev/src/app/halcyra" << true;
        QTest::newRow("test build") << "build/dev/tests/app/halcyra_with_signin" << true;
        QTest::newRow("versioned install") << "prefix/versions/0.1.0/bin/halcyra" << false;
        QTest::newRow("plain install") << "usr/bin/halcyra" << false;
    }
    void onlyAnInstalledCopyStartsAtLogin()
    {
        QFETCH(QString, started);
        QFETCH(bool, buildTree);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/build/dev")));
        // The only marker laid down is a CMakeCache.txt in build/dev. Both build rows lie under
        // that folder, and the installed rows do not.
        QVERIFY(writeFile(root + QStringLiteral("/build/dev/CMakeCache.txt"), "# cache\n"));
        const QString program = root + u'/' + started;
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(writeFile(program, "#!/bin/sh\n"));
        QCOMPARE(halcyra::updates::InstallLayout::runsFromBuildTree(program), buildTree);

        // As the menu's wiring builds it.
        XdgAutostart autostart(QStringLiteral("halcyra"),
                               halcyra::updates::InstallLayout::runsFromBuildTree(program)
                                   ? QString()
                                   : halcyra::updates::InstallLayout::launchPath(program),
                               root + QStringLiteral("/config"));
        // With an empty program, enable fails, no entry is written, and the error text mentions
        // cmake --install.
        const auto enabled = autostart.enable();
        QCOMPARE(enabled.has_value(), !buildTree);
        QCOMPARE(QFile::exists(autostart.entryPath()), !buildTree);
        if (buildTree)
            QVERIFY2(enabled.error().contains(QStringLiteral("cmake --install")),
                     qPrintable(enabled.error()));
    }

    // A folder at the entry path is not an entry: isEnabled is false and both enable and disable
    // fail. By contrast, a missing entry is something disable accepts.
    void aFolderInPlaceOfTheEntryIsNotEnabled()
    {
        QTemporaryDir config;
        XdgAutostart autostart(QStringLiteral("halcyra"), QStringLiteral("/usr/bin/halcyra"), config.path());
        QVERIFY(QDir().mkpath(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
        QVERIFY(!autostart.enable());
        QVERIFY(!autostart.disable());
    }

    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("value");
        // The whole value sits in double quotes. Inside them a quote, $ or backtick gets two
        // backslashes before it in the file, and a backslash becomes four, so /opt/a\b gives
        // "/opt/a\\\\b". A % becomes %%.
        QTest::newRow("plain") << "/usr/bin/halcyra"
                               << R"("/usr/bin/halcyra")";
        QTest::newRow("space and quote") << R"(/opt/my "apps"/h)"
                                         << R"("/opt/my \\"apps\\"/h")";
        QTest::newRow("dollar and backtick") << "/opt/$x/`y`"
                                             << R"("/opt/\\$x/\\`y\\`")";
        QTest::newRow("backslash") << R"(/opt/a\b)"
                                   << R"("/opt/a\\\\b")";
        QTest::newRow("percent") << "/opt/100%/h"
                                 << R"("/opt/100%%/h")";
    }

    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, value);
        // desktopExecValue returns the full Exec value, quotes included, wrapped in an optional.
        QCOMPARE(halcyra::menu::desktopExecValue(program), std::optional(value));
    }

    void unusablePathsAreRefused_data()
    {
        QTest::addColumn<QString>("program");
        // A relative path and a path holding a line break are both refused, and no entry is left
        // behind.
        QTest::newRow("relative") << "bin/halcyra";
        QTest::newRow("line break") << "/opt/hal\ncyra";
    }

    void unusablePathsAreRefused()
    {
        QFETCH(QString, program);
        QTemporaryDir config;
        XdgAutostart autostart(QStringLiteral("halcyra"), program, config.path());
        QVERIFY(!autostart.enable());
        QVERIFY(!QFile::exists(autostart.entryPath()));
    }

    // Spaces, quotes, `$`, backticks and backslashes in the program's path
    // reach the launcher as they are: the desktop's launcher starts exactly
    // that program, and nothing else runs. (GLib looks the program up before
    // it expands `%%`, so a `%` in the path is left to execValue below.)
    void theEntryStartsTheProgramWhateverItsPath()
    {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP_ABSENT("needs gio (libglib2.0-bin) to launch the entry");
        QTemporaryDir root;
        // The folder and file names hold a space, $HOME, backticks, a backslash, double quotes, an
        // apostrophe and $(touch pwned), each of which a shell would act on if it saw them.
        const QString folder = root.path() + QStringLiteral("/My Apps $HOME `x` \\ \"q\"");
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/hal cyra's $(touch pwned)");
        const QString marker = root.path() + QStringLiteral("/started");
        // The script writes its own $0 to the marker, so the marker shows the exact path the
        // launcher ran.
        QVERIFY(writeFile(program, "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(marker) + "'\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        XdgAutostart autostart(QStringLiteral("halcyra"), program, root.path() + QStringLiteral("/config"));
        QVERIFY(autostart.enable());
        QProcess launch;
        // The launch works in root, so a touch run by a shell would create root/pwned, which the
        // last check looks for.
        launch.setWorkingDirectory(root.path());
        launch.start(gio, {QStringLiteral("launch"), autostart.entryPath()});
        QVERIFY(launch.waitForFinished(10000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        // The marker must hold the program's path exactly, as encodeName gives it, followed by the
        // newline from echo.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QFile::encodeName(program) + '\n', 5000);
        QVERIFY(!QFile::exists(root.path() + QStringLiteral("/pwned")));
    }
};

QTEST_GUILESS_MAIN(TstAutostart)
#include "tst_autostart.moc"
