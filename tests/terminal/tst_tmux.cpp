/*
 * Tests the tmux layer against real tmux servers that PrivateTmux starts privately. It covers
 * finding the tmux binary, choosing which server a session's socket addresses, finding panes by
 * terminal device or by process id, typing and pasting text, focusing panes, and the job queue
 * that runs work off the calling thread. Each test builds its own server and temporary folder,
 * then drives a terminal::Tmux or TmuxCommandAccess with that server's arguments. Results are
 * checked through the server itself, often by having the pane run cat into a file and reading the
 * file back. Each data-driven test pairs a _data slot that fills rows with a body slot that
 * fetches them.
 */
#include "privatetmux.h"
#include "terminal/commandrunners.h"
#include "terminal/tmux/tmux.h"
#include "terminal/tmux/tmuxjobs.h"
#include "terminal/windowcontrol.h"
#include "texts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra;
using terminal::TmuxPane;

using halcyra::testing::readText;

// Registering RecordingProgram as a metatype lets it serve as a QTest data column in
// pasteArrivesAsOnePrompt_data.
Q_DECLARE_METATYPE(halcyra::testing::RecordingProgram)
using namespace Qt::StringLiterals;

class TestTmux : public QObject
{
    Q_OBJECT

    platform::ProcessRunner m_runner;
    // The shared finder is given one fixed candidate, /usr/bin/tmux; tests that need other places
    // or a missing tmux build their own finder.
    terminal::TmuxPathFinder m_finder{{QStringLiteral("/usr/bin/tmux")}};

private slots:
    // A miss is searched again on each call, while a hit is kept: the third lookup still returns
    // second after that file is deleted and first has appeared.
    void pathFinderRemembersOnlyHits()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("a/tmux"));
        const QString second = dir.filePath(QStringLiteral("b/tmux"));
        terminal::TmuxPathFinder finder({first, second});
        QCOMPARE(finder.findTmuxPath(), std::nullopt);

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        // Any executable file at a candidate path counts as a hit here, so a copy of /bin/true is
        // enough.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), second));
        QCOMPARE(finder.findTmuxPath(), std::optional(second)); // a failed search is not remembered

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
        QFile plain(first);
        QVERIFY(plain.open(QIODevice::WriteOnly)); // not executable: passed over
        plain.close();
        // Deleting the cached hit shows the next call does not look at the files again.
        QVERIFY(QFile::remove(second));
        QCOMPARE(finder.findTmuxPath(), std::optional(second)); // the hit stays cached
    }

    // PATH is searched first, folder by folder, then the fixed places; a
    // relative folder of PATH is never looked in. The terminals' tools are
    // looked for by the same rule (every hit, in PATH order).
    void pathFinderLooksOnPath_data()
    {
        QTest::addColumn<QStringList>("path");  // folders of the temporary tree ("." and "exec" relative)
        QTest::addColumn<QString>("found");     // relative to the tree; empty: a fixed place
        QTest::addColumn<QStringList>("tools"); // what toolCandidates finds, relative to the tree
        // The tmux in /plain is not executable and is passed over, so /exec wins; toolCandidates
        // lists both executable hits in PATH order.
        QTest::newRow("first executable on PATH")
            << QStringList{u"/plain"_s, u"/exec"_s, u"/exec2"_s} << u"exec/tmux"_s
            << QStringList{u"exec/tmux"_s, u"exec2/tmux"_s};
        // The current folder is made the tree root, where ./tmux and exec/tmux both exist, so only
        // skipping "." and "exec" as relative leaves exec2/tmux.
        QTest::newRow("relative folders skipped")
            << QStringList{u"."_s, u"exec"_s, u"/exec2"_s} << u"exec2/tmux"_s << QStringList{u"exec2/tmux"_s};
        // An empty folder on PATH leaves only the fixed places for the finder; toolCandidates
        // finds nothing, so it does not consult those places.
        QTest::newRow("nothing on PATH: the fixed places")
            << QStringList{u"/empty"_s} << QString() << QStringList();
    }
    void pathFinderLooksOnPath()
    {
        QFETCH(QStringList, path);
        QFETCH(QString, found);
        QFETCH(QStringList, tools);
        QTemporaryDir dir;
        for (const QString &folder : {u"plain"_s, u"exec"_s, u"exec2"_s, u"empty"_s})
            QVERIFY(QDir().mkpath(dir.filePath(folder)));
        QFile plain(dir.filePath(u"plain/tmux"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly)); // not executable: passed over
        plain.close();
        // The tree root also gets an executable tmux, so a "." entry on PATH would find one if it
        // were not skipped.
        for (const QString &executable : {u"exec/tmux"_s, u"exec2/tmux"_s, u"tmux"_s})
            QVERIFY(QFile::copy(u"/bin/true"_s, dir.filePath(executable)));
        QStringList folders;
        // Only entries starting with '/' are rooted in the tree: "/exec" becomes "<tree>/exec",
        // while "exec" stays as written.
        for (const QString &folder : path)
            folders << (folder.startsWith(u'/') ? dir.path() + folder : folder);
        // PATH and the current folder belong to the whole process, so both are restored right
        // after the two lookups, before any check can return early and leave them changed.
        const QByteArray savedPath = qgetenv("PATH");
        const QString savedDir = QDir::currentPath();
        qputenv("PATH", folders.join(u':').toUtf8());
        QDir::setCurrent(dir.path()); // "./tmux" and "exec/tmux" exist, and must not be taken
        terminal::TmuxPathFinder finder;
        const std::optional<QString> hit = finder.findTmuxPath();
        const QStringList toolHits = terminal::toolCandidates(u"tmux"_s);
        qputenv("PATH", savedPath);
        QDir::setCurrent(savedDir);
        // The fixed-places row also expects a hit, so it depends on tmux being at one of
        // defaultCandidates on the test machine.
        QVERIFY(hit);
        if (found.isEmpty())
            QVERIFY2(terminal::TmuxPathFinder::defaultCandidates().contains(*hit), qPrintable(*hit));
        else
            QCOMPARE(*hit, dir.filePath(found));
        QStringList expectedTools;
        for (const QString &tool : tools)
            expectedTools << dir.filePath(tool);
        QCOMPARE(toolHits, expectedTools);
    }

    // A session's own server is addressed by its socket when that is an
    // absolute path to a socket of this user; anything else falls back to the
    // default server, for the pane lookup, typing and focusing alike, and
    // the refusal says why, in words for the user.
    void sessionServerBySocket_data()
    {
        QTest::addColumn<QString>("socket"); // "own": the session's server; else what to put there
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("why"); // how the refusal ends
        QTest::newRow("own server's socket") << u"own"_s << true << QString();
        QTest::newRow("no socket named") << QString() << false << QString();
        QTest::newRow("regular file") << u"file"_s << false << u" is not a socket"_s;
        QTest::newRow("folder") << u"folder"_s << false << u" is not a socket"_s;
        QTest::newRow("link to the socket") << u"link"_s << false << u" is a symbolic link"_s;
        QTest::newRow("relative path") << u"relative"_s << false << u" is not an absolute path"_s;
        // Only root can give the socket to uid 65534; other runs skip this row.
        QTest::newRow("another user's socket")
            << u"foreign"_s << false << u" belongs to another user (uid 65534)"_s;
        QTest::newRow("missing") << u"missing"_s << false
                                 << u" cannot be looked at: No such file or directory"_s;
        // The socket itself (a second name of it) in a folder of another kind.
        QTest::newRow("in a folder its group can write")
            << u"0775"_s << false << u" is in the folder FOLDER, which other users can write"_s;
        QTest::newRow("in a folder anyone can write")
            << u"0777"_s << false << u" is in the folder FOLDER, which other users can write"_s;
        // In a sticky folder only an entry's owner can remove or rename it, so a world-writable
        // sticky folder is accepted.
        QTest::newRow("in a sticky folder anyone can write, as /tmp") << u"1777"_s << true << QString();
        QTest::newRow("in another user's folder")
            << u"foreign folder"_s << false << u" is in the folder FOLDER of another user (uid 65534)"_s;
    }
    void sessionServerBySocket()
    {
        QFETCH(QString, socket);
        QFETCH(bool, reached);
        QFETCH(QString, why);
        QTemporaryDir dir;
        // Two private servers: own holds the session's pane, and fallback is the server used when
        // no socket is named.
        testing::PrivateTmux own;
        testing::PrivateTmux fallback;
        fallback.newSession(u"other"_s, u"sleep 300"_s);
        const QString out = dir.filePath(u"typed"_s);
        // The pane's id is one the fallback server does not have.
        own.newSession(u"s"_s, u"sleep 300"_s);
        own.newWindow(u"s"_s, u"sleep 300"_s);
        // This pane runs cat into out, so text that reaches it can be read back from the file.
        const QString paneId = own.newWindow(u"s"_s, u"cat > '"_s + out + u'\'');
        QVERIFY(!fallback.paneFormat(u"%0"_s, u"#{pane_id}"_s).isEmpty());
        QVERIFY(fallback.paneFormat(paneId, u"#{pane_id}"_s).isEmpty());
        const QString tty = own.paneFormat(paneId, u"#{pane_tty}"_s);
        const QString ownSocket = own.socketPath();
        QVERIFY2(QFileInfo(ownSocket).isAbsolute(), qPrintable(ownSocket));

        std::optional<QString> named;
        if (socket == u"own") {
            named = ownSocket;
        } else if (socket == u"file" || socket == u"folder") {
            named = dir.filePath(socket);
            if (socket == u"file")
                QVERIFY(QFile(*named).open(QIODevice::WriteOnly));
            else
                QVERIFY(QDir().mkpath(*named));
        } else if (socket == u"link") {
            named = dir.filePath(u"link"_s);
            QVERIFY(QFile::link(ownSocket, *named));
        } else if (socket == u"relative") {
            // A path relative to the current folder names the same socket but must be refused for
            // not being absolute.
            named = QDir::current().relativeFilePath(ownSocket);
        } else if (socket == u"foreign") {
            if (::geteuid() != 0)
                QSKIP_ABSENT("giving a socket to another user needs root");
            named = ownSocket;
            QCOMPARE(::chown(QFile::encodeName(ownSocket).constData(), 65534, 65534), 0);
        } else if (socket == u"missing") {
            named = dir.filePath(u"gone.sock"_s);
        } else if (!socket.isEmpty()) {
            const QString folder = dir.filePath(u"shared"_s);
            QVERIFY(QDir().mkpath(folder));
            named = folder + u"/own.sock"_s;
            // A hard link gives the socket a second name inside a folder whose mode or owner this
            // row sets, leaving the server's own socket where it was.
            QCOMPARE(::link(QFile::encodeName(ownSocket).constData(), QFile::encodeName(*named).constData()),
                     0);
            if (socket == u"foreign folder") {
                if (::geteuid() != 0)
                    QSKIP_ABSENT("giving a folder to another user needs root");
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            } else {
                // The row's text is the folder's mode in octal: "1777" parses with base 8 into a
                // sticky, world-writable mode.
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(socket.toUInt(nullptr, 8))),
                         0);
            }
            // The expected message names the folder by its real path.
            why.replace(u"FOLDER"_s, folder);
        }

        // The refusal reads "its socket <path>" followed by the row's ending; with no socket named
        // there is nothing to check.
        if (named)
            QCOMPARE(terminal::tmuxSocketRefusal(*named),
                     why.isEmpty() ? std::nullopt : std::optional(u"its socket "_s + *named + why));
        // The arguments name the socket with -S even when it is refused, and use fallback's
        // arguments only when no socket is named.
        const QStringList args = terminal::serverArgsForSocket(named, fallback.serverArgs());
        // Never the fallback server in place of a refused socket.
        QCOMPARE(args, named ? (QStringList{u"-S"_s, *named}) : fallback.serverArgs());
        terminal::Tmux tmux(m_runner, m_finder, args);
        // With no pid and no earlier pane, the pane is looked up by its terminal alone; a refused
        // socket gives no pane.
        const auto pane =
            tmux.verifiedPaneForSession(tty, std::nullopt, std::nullopt, platform::processTable());
        QCOMPARE(pane.has_value(), reached);
        if (reached) {
            // Reaching the pane means typing goes to it too: cat writes the pasted text, ended by
            // Enter, to out.
            QVERIFY(tmux.pasteText(pane->paneId, u"over the socket"_s));
            QTRY_COMPARE(readText(out), u"over the socket\n"_s);
        }

        // Focusing goes the same way.
        terminal::TmuxCommandAccess access(m_runner, m_finder, platform::processTable(),
                                           fallback.serverArgs());
        // onServer(named) chooses the server the same way for focusing; success is confirmed by
        // own reporting the pane's window as active.
        QCOMPARE(access.onServer(named).focusPane(paneId), reached);
        if (reached)
            QCOMPARE(own.paneFormat(paneId, u"#{window_active}"_s), u"1"_s);
    }

    // A pasted text reaches Claude Code in the pane as one bracketed paste and
    // then one Enter: nothing in it acts as a key. Line breaks stay (as CR,
    // what a terminal pastes); other control characters go, tab stays. Any
    // other program gets the lines joined, bracketed only if it asked.
    void pasteArrivesAsOnePrompt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("pasted");                 // between the paste's brackets
        QTest::addColumn<testing::RecordingProgram>("program"); // Claude Code unless named
        // Ctrl-C and Ctrl-D are removed outright, so "stop\x03\x03 here" becomes "stop here".
        QTest::newRow("interrupts and end of file")
            << u"stop\x03\x03 here\x04 now"_s << QByteArray("stop here now") << testing::RecordingProgram{};
        // Only ESC and BEL are removed and the rest of each sequence stays as text, so an embedded
        // end-of-paste marker cannot close the bracket early.
        QTest::newRow("escape sequences, the paste's end among them")
            << u"a\x1b[201~b\x1b[Ac\x1b]0;title\ad"_s << QByteArray("a[201~b[Ac]0;titled")
            << testing::RecordingProgram{};
        // \n, \r\n and a lone \r each become one CR, so the final "\n\n" gives two CRs.
        QTest::newRow("line breaks of every kind")
            << u"one\ntwo\r\nthree\rfour\n\n"_s << QByteArray("one\rtwo\rthree\rfour\r\r")
            << testing::RecordingProgram{};
        // DEL and the C1 characters U+0085 and U+009B are removed.
        QTest::newRow("tab kept, delete and C1 left out")
            << u"a\tb\x7f c\u0085\u009bd"_s << QByteArray("a\tb cd") << testing::RecordingProgram{};
        QTest::newRow("unicode and shell text")
            << u"grüße ✓ $(id) `x` -R Enter"_s << QString(u"grüße ✓ $(id) `x` -R Enter"_s).toUtf8()
            << testing::RecordingProgram{};
        QString big;
        QByteArray bigPasted;
        // Lines are added until the text reaches 100 * 1024 characters; in the expected bytes each
        // line ends in CR instead of \n.
        for (int i = 0; big.size() < 100 * 1024; ++i) {
            const QString line = u"line %1 of a long pasted text, with some words to fill it out"_s.arg(i);
            big += line + u'\n';
            bigPasted += line.toUtf8() + '\r';
        }
        QTest::newRow("100 KB") << big << bigPasted << testing::RecordingProgram{};
        const QString lines = u"one\ntwo\r\nthree\rfour\n\n"_s;
        // Run as a script under its interpreter, the program is still recognised by its script
        // path and gets the same bracketed text with CRs as the default program.
        QTest::newRow("Claude Code run by its interpreter")
            << lines << QByteArray("one\rtwo\rthree\rfour\r\r")
            << testing::RecordingProgram{u"node"_s, u"lib/node_modules/@anthropic-ai/claude-code/cli.js"_s,
                                         true};
        // Having asked for bracketed paste is not enough: an unrecognised program gets the lines
        // joined by single spaces.
        QTest::newRow("another program asking for bracketed paste")
            << lines << QByteArray("one two three four")
            << testing::RecordingProgram{u"node"_s, u"server.js"_s, true};
        // Each line break would be Enter there: the lines arrive joined, unbracketed.
        QTest::newRow("a program that never asked for bracketed paste")
            << lines << QByteArray("one two three four")
            << testing::RecordingProgram{u"cat"_s, u"record.py"_s, false};
        // A text with no line break reaches another program unchanged and unbracketed.
        QTest::newRow("a single line to another program")
            << u"grüße $(id)"_s << u"grüße $(id)"_s.toUtf8()
            << testing::RecordingProgram{u"cat"_s, u"record.py"_s, false};
    }
    void pasteArrivesAsOnePrompt()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, pasted);
        QFETCH(testing::RecordingProgram, program);
        QTemporaryDir dir;
        const QString out = dir.filePath(u"received"_s);
        testing::PrivateTmux server;
        // The pane runs the row's program, which records what it receives into out.
        const QString paneId = server.newRecordingSession(u"s"_s, out, program);
        QVERIFY(!paneId.isEmpty());
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());

        QVERIFY2(tmux.pasteText(paneId, text), qPrintable(tmux.lastError()));
        // A bracketed paste arrives as ESC[200~, the text, ESC[201~, then CR for Enter; otherwise
        // as the text and CR.
        const QByteArray expected = program.bracketedPaste ? QByteArray("\x1b[200~" + pasted + "\x1b[201~\r")
                                                           : QByteArray(pasted + "\r");
        // Waits up to 20 seconds for the whole expected size, because the 100 KB row takes a while
        // to arrive; reading before then could see a partial file.
        QTRY_COMPARE_WITH_TIMEOUT(QFile(out).size(), qint64(expected.size()), 20000);
        QFile received(out);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), expected);
        // No copy of the text stays in tmux.
        QCOMPARE(server.tmux({u"list-buffers"_s}), u""_s);
    }

    // A failed paste says what went wrong, in tmux's words, and leaves no
    // copy of the text in tmux; a text of control characters alone is not sent.
    void pasteNamesTheError_data()
    {
        QTest::addColumn<QStringList>("finder"); // where tmux is looked for
        QTest::addColumn<QString>("pane");       // "live": the recording pane
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QStringList tmuxHere{u"/usr/bin/tmux"_s};
        // The server never made %999; the error carries tmux's own message after "tmux: ".
        QTest::newRow("pane gone") << tmuxHere << u"%999"_s << u"hello"_s << u"tmux: can't find pane: %999"_s;
        // A finder whose only candidate does not exist gives "tmux was not found" before anything
        // is run.
        QTest::newRow("no tmux") << QStringList{u"/nonexistent/tmux"_s} << u"live"_s << u"hello"_s
                                 << u"tmux was not found"_s;
        // ETX and ESC are both removed, which leaves nothing to send.
        QTest::newRow("nothing but control characters")
            << tmuxHere << u"live"_s << u"\x03\x1b"_s
            << u"nothing to send once control characters are left out"_s;
    }
    void pasteNamesTheError()
    {
        QFETCH(QStringList, finder);
        QFETCH(QString, pane);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString out = dir.filePath(u"received"_s);
        testing::PrivateTmux server;
        const QString live = server.newRecordingSession(u"s"_s, out);
        QVERIFY(!live.isEmpty());
        // Each row's finder replaces m_finder, so the missing-tmux case can be made.
        terminal::TmuxPathFinder paths(finder);
        terminal::Tmux tmux(m_runner, paths, server.serverArgs());

        QVERIFY(!tmux.pasteText(pane == u"live" ? live : pane, text));
        QCOMPARE(tmux.lastError(), error);
        QCOMPARE(server.tmux({u"list-buffers"_s}), u""_s);
        QTest::qWait(200); // anything sent would have arrived by now
        QCOMPARE(QFile(out).size(), 0);
    }

    void findsPaneByTtyAndByProcess()
    {
        testing::PrivateTmux server;
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        // Before any session exists there is no server, and listPanes reports that as nullopt
        // rather than as an empty list.
        QCOMPARE(tmux.listPanes(), std::nullopt); // no server yet: absent, not empty

        server.newSession(QStringLiteral("main work"), QStringLiteral("sleep 300"));
        const QString paneId = server.newWindow(QStringLiteral("main work"), QStringLiteral("sleep 300"));
        QVERIFY(paneId.startsWith(QLatin1Char('%')));
        const QString tty = server.paneFormat(paneId, QStringLiteral("#{pane_tty}"));
        QVERIFY(tty.startsWith(QStringLiteral("/dev/")));

        const auto byDevice = tmux.findPaneForTty(tty);
        QVERIFY(byDevice);
        QCOMPARE(byDevice->paneId, paneId);
        QCOMPARE(byDevice->target, QStringLiteral("main work:1.0")); // blanks in names survive
        // The device path without its "/dev/" prefix, five characters, finds the same pane; an
        // unknown or empty terminal finds none.
        QCOMPARE(tmux.findPaneForTty(tty.mid(5)), byDevice);
        QCOMPARE(tmux.findPaneForTty(QStringLiteral("pts/999")), std::nullopt);
        QCOMPARE(tmux.findPaneForTty(QString()), std::nullopt);

        // The real process table agrees with tmux on the pane's terminal.
        const auto snapshot = platform::processSnapshot();
        // The process table keys rows by pid and stores the terminal without "/dev/", matching
        // tmux's pane_tty.
        QCOMPARE(snapshot.value(byDevice->panePid).tty, std::optional(tty.mid(5)));
        const auto byPid = tmux.findPaneForClaudePid(byDevice->panePid, platform::processTable());
        QCOMPARE(byPid, byDevice);
        // Pid 0 belongs to no pane.
        QCOMPARE(tmux.findPaneForClaudePid(0, platform::processTable()), std::nullopt);

        QVERIFY(tmux.focusPane(paneId));
        // "11" means both the pane's window and the pane itself are active.
        QCOMPARE(server.paneFormat(paneId, QStringLiteral("#{window_active}#{pane_active}")),
                 QStringLiteral("11"));
        QVERIFY(!tmux.focusPane(QStringLiteral("%999")));
    }

    // Each row looks like something tmux or a shell could act on (an option, a key name, a
    // substitution, operators), and must arrive as plain characters.
    void typesTextVerbatim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("option-like") << QStringLiteral("-R");
        QTest::newRow("double dash") << QStringLiteral("--");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\" 'there'");
        QTest::newRow("command substitution") << QStringLiteral("$(touch /tmp/halcyra-pwned) `id`");
        QTest::newRow("a key name") << QStringLiteral("Enter");
        QTest::newRow("shell operators") << QStringLiteral("a; b && c | d > e");
        QTest::newRow("unicode") << QStringLiteral("grüße ✓");
        QTest::newRow("empty") << QString();
    }
    void typesTextVerbatim()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        testing::PrivateTmux server;
        const QString paneId =
            server.newSession(QStringLiteral("s"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());

        // With true, the text is followed by Enter, which cat writes as the trailing newline
        // compared below; the empty row therefore yields a lone newline.
        QVERIFY(tmux.sendText(paneId, text, true));
        QTRY_COMPARE(readText(out), text + QLatin1Char('\n'));
        // The substitution row arrived as characters, and nothing ran it.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/halcyra-pwned")));

        QVERIFY(!tmux.sendText(QStringLiteral("%999"), text, true));
    }

    void replacedPaneGetsNothing()
    {
        QTemporaryDir dir;
        testing::PrivateTmux server;
        terminal::Tmux tmux(m_runner, m_finder, server.serverArgs());
        server.newSession(QStringLiteral("s"), QStringLiteral("sleep 300"));
        const QString firstId = server.newWindow(QStringLiteral("s"), QStringLiteral("sleep 300"));
        const QString tty = server.paneFormat(firstId, QStringLiteral("#{pane_tty}"));
        // The pane's own process id is used as the session's process id.
        const qint64 claudePid = server.paneFormat(firstId, QStringLiteral("#{pane_pid}")).toLongLong();

        const auto found =
            tmux.verifiedPaneForSession(tty, claudePid, std::nullopt, platform::processTable());
        QVERIFY(found);
        QCOMPARE(found->paneId, firstId);
        // Passing the earlier result as the known pane returns that same pane.
        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, found, platform::processTable()), found);

        // The session's pane closes and a new one takes over the freed terminal.
        server.tmux({QStringLiteral("kill-pane"), QStringLiteral("-t"), firstId});
        const QString out = dir.filePath(QStringLiteral("typed"));
        const QString secondId =
            server.newWindow(QStringLiteral("s"), QStringLiteral("cat > '") + out + QLatin1Char('\''));
        // Waits until the killed pane's process has left the process table, so the checks below
        // cannot still see it alive.
        QTRY_VERIFY(!platform::processSnapshot().contains(claudePid));
        const QString newTty = server.paneFormat(secondId, QStringLiteral("#{pane_tty}"));

        // With a pid to check, the dead process rules out whatever now holds the terminal, whether
        // or not an earlier pane is given.
        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, found, platform::processTable()), std::nullopt);
        QCOMPARE(tmux.verifiedPaneForSession(tty, claudePid, std::nullopt, platform::processTable()),
                 std::nullopt);
        // tmux may or may not give the new pane the freed terminal, so the lookup by terminal
        // alone is checked only when it does.
        if (newTty == tty) {
            // Without a pid to check, the terminal alone still finds the new pane.
            const auto byTty =
                tmux.verifiedPaneForSession(tty, std::nullopt, found, platform::processTable());
            QVERIFY(byTty);
            QCOMPARE(byTty->paneId, secondId);
        }
        // The replacement pane received nothing.
        QCOMPARE(readText(out), QString());
    }

    void jobsRunInOrderOffTheCallingThread()
    {
        terminal::TmuxJobs jobs;
        QObject context;
        QList<int> results;
        QThread *worker = nullptr;
        for (int i = 0; i < 5; ++i) {
            // post<int> runs the first function as the job and hands its return value to the
            // second, with context given as the receiving object.
            jobs.post<int>(
                &context,
                [i, &worker] {
                    // Each job overwrites worker, so only the last job's thread is compared.
                    worker = QThread::currentThread();
                    return i;
                },
                [&](int value) { results.append(value); });
        }
        // QTRY_COMPARE processes events while it waits, so the results can be delivered; all five
        // arrive in posting order.
        QTRY_COMPARE(results.size(), 5);
        QCOMPARE(results, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY(worker != QThread::currentThread());
    }
};

// QTEST_GUILESS_MAIN runs the tests with no GUI application object.
QTEST_GUILESS_MAIN(TestTmux)
#include "tst_tmux.moc"
