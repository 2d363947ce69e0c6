/*
 * Tests the rules for reading Claude Code's files below ~/.claude. These cover transcript paths
 * noted from hook messages and read by ConversationParser, process records, cut project folder
 * names, call outcomes, cutting of huge reads, folder listing and openClaudeFile. Most tests point
 * HOME at a temporary folder through TranscriptHome and build regular files, links or a FIFO in
 * it. They check both what is read and which warnings and info messages LogLines captures. Each
 * test that notes a path calls forgetTranscriptPath before it ends, since later parsers in the
 * same process read through what was noted.
 */
#include "transcripthome.h"
#include "transcripts/claudefiles.h"
#include "transcripts/claudereaders.h"
#include "transcripts/conversationparser.h"

#include <QMutex>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra;
using namespace Qt::StringLiterals;

// Registers CallOutcome so that it can be a QTest data column.
Q_DECLARE_METATYPE(halcyra::transcripts::CallOutcome)

namespace {

// Fixed session ids; kCwd /w/a has its project folder -w-a in the paths below.
const QString kSession = u"5a1e0000-0000-4000-8000-0000000000a1"_s;
const QString kOther = u"5a1e0000-0000-4000-8000-0000000000b2"_s;
const QString kCwd = u"/w/a"_s;

// One complete JSONL user record whose content and uuid take the text unescaped, so callers pass
// plain words only.
QByteArray userLine(const QString &text)
{
    return uR"({"type":"user","message":{"role":"user","content":"%1"},"uuid":"u-%1","timestamp":"2026-01-01T10:00:00.000Z"})"_s
               .arg(text)
               .toUtf8() +
           '\n';
}

// Like TranscriptHome::write, but at any path, including ones outside the projects folder.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Creates only the parent folder of the link, and returns whether symlink succeeded.
bool link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

// The warnings and notes logged while it lives.
class LogLines
{
public:
    // Clears first because the lines are static and would still hold an earlier instance's
    // messages.
    LogLines()
    {
        clear();
        s_previous = qInstallMessageHandler(&LogLines::take);
    }
    // Restores the handler that was in place before, so captures end with the instance.
    ~LogLines() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }
    static void clear()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
    }

private:
    // Keeps only warnings and info messages, and passes every message on to the previous handler
    // so the normal output is unchanged.
    static void take(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg || type == QtInfoMsg) {
            QMutexLocker locker(&s_mutex);
            s_lines << text;
        }
        s_previous(type, context, text);
    }
    // Guards the lines, since a message handler may be called from any thread.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Joins the text blocks of all messages with spaces; a conversation with no text gives an empty
// string, which the tests take as nothing read.
QString conversationText(const transcripts::TranscriptConversation &conversation)
{
    QStringList texts;
    for (const model::ChatMessage &message : conversation.messages) {
        for (const model::MessageBlock &block : message.content) {
            if (const auto *text = block.get<model::TextBlock>())
                texts << text->text;
        }
    }
    return texts.join(u' ');
}

} // namespace

// What Claude Code writes is read only below ~/.claude and never through a
// link below it, whatever a hook message names.
class TstClaudeFiles : public QObject
{
    Q_OBJECT

private slots:
    // The transcript a hook message names, as every kind of file: read, or
    // refused and logged once.
    void transcriptPathNamed_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("read");
        QTest::newRow("a regular file") << u"regular"_s << true;
        // A linked ~/.claude is still read; only links below it are refused.
        QTest::newRow("~/.claude itself a link") << u"linked claude"_s << true;
        QTest::newRow("a link to another session's transcript") << u"link other"_s << false;
        QTest::newRow("a link outside") << u"link outside"_s << false;
        QTest::newRow("a linked session folder") << u"linked folder"_s << false;
        QTest::newRow("a linked projects folder") << u"linked projects"_s << false;
        QTest::newRow("a FIFO") << u"fifo"_s << false;
    }
    void transcriptPathNamed()
    {
        QFETCH(QString, layout);
        QFETCH(bool, read);
        TranscriptHome home;
        QVERIFY(home.isValid());
        const QString homePath = QDir::homePath();
        const QString projects = homePath + u"/.claude/projects"_s;
        // The path noted for kSession in every layout; others belongs to another session in -w-b.
        const QString named = projects + u"/-w-a/"_s + kSession + u".jsonl"_s;
        const QString others = projects + u"/-w-b/"_s + kOther + u".jsonl"_s;
        writeFile(others, userLine(u"other session"_s));
        writeFile(homePath + u"/outside/x.jsonl"_s, userLine(u"outside file"_s));
        if (layout == u"regular") {
            writeFile(named, userLine(u"own words"_s));
        } else if (layout == u"linked claude") {
            // Moves the real folder aside and links ~/.claude to it, keeping every path below it
            // the same.
            QVERIFY(QDir(homePath).rename(u".claude"_s, u"real-claude"_s));
            QVERIFY(link(homePath + u"/real-claude"_s, homePath + u"/.claude"_s));
            writeFile(named, userLine(u"own words"_s));
        } else if (layout == u"link other") {
            QVERIFY(link(others, named));
        } else if (layout == u"link outside") {
            QVERIFY(link(homePath + u"/outside/x.jsonl"_s, named));
        } else if (layout == u"linked folder") {
            writeFile(homePath + u"/outside/"_s + kSession + u".jsonl"_s, userLine(u"outside file"_s));
            // The session folder -w-a becomes a link to an outside folder holding a file of the
            // session's name.
            QVERIFY(link(homePath + u"/outside"_s, projects + u"/-w-a"_s));
        } else if (layout == u"linked projects") {
            writeFile(homePath + u"/outside/-w-a/"_s + kSession + u".jsonl"_s, userLine(u"outside file"_s));
            // The whole projects folder is replaced by a link to an outside folder laid out like
            // it.
            QVERIFY(QDir(projects).removeRecursively());
            QVERIFY(link(homePath + u"/outside"_s, projects));
        } else if (layout == u"fifo") {
            QDir().mkpath(QFileInfo(named).path());
            // A FIFO at the named path is expected to be refused, like the links.
            QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        }
        // Capture starts after the setup, so only messages from the reads are counted.
        LogLines log;
        // Noting the path succeeds in every layout; refusal is expected only when the file is
        // read.
        QVERIFY(transcripts::noteTranscriptPath(kSession, named));
        transcripts::ConversationParser parser;
        const QString text = conversationText(parser.parseHistory(kSession, kCwd));
        const model::ConversationInfo digest = parser.parse(kSession, kCwd);
        if (read) {
            QCOMPARE(text, u"own words"_s);
            QCOMPARE(digest.firstUserMessage.value_or(QString()), u"own words"_s);
            QVERIFY2(LogLines::lines().isEmpty(), qPrintable(LogLines::lines().join(u'\n')));
        } else {
            QCOMPARE(text, QString());
            QVERIFY(!digest.firstUserMessage);
            const QStringList lines = LogLines::lines();
            // parseHistory and parse both read the file, yet one line is expected for both.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.constFirst().contains(u"Not read"_s) && lines.constFirst().contains(named),
                     qPrintable(lines.constFirst()));
            // Once: a later read of it says nothing more.
            parser.forget(kSession);
            // After parser.forget, a fresh read of the same refused path must log nothing more.
            QCOMPARE(conversationText(parser.parseHistory(kSession, kCwd)), QString());
            QCOMPARE(LogLines::lines().size(), 1);
        }
        transcripts::forgetTranscriptPath(kSession);
    }

    // A path outside ~/.claude/projects is not taken from a hook message,
    // and is logged once for the session.
    void transcriptPathOutsideProjectsIsLoggedOnce()
    {
        TranscriptHome home;
        LogLines log;
        // The trailing newline in the name checks that the logged path is quoted.
        const QString outside = QDir::homePath() + u"/elsewhere/"_s + kSession + u".jsonl\n"_s;
        QVERIFY(!transcripts::noteTranscriptPath(kSession, outside));
        // Noting the same outside path a second time is refused again but not logged again.
        QVERIFY(!transcripts::noteTranscriptPath(kSession, outside));
        const QStringList lines = LogLines::lines();
        QCOMPARE(lines.size(), 1);
        // Quoted: the newline in the name is written escaped.
        QVERIFY2(lines.constFirst().contains(u"\\n"_s) && !lines.constFirst().contains(u'\n'),
                 qPrintable(lines.constFirst()));
        transcripts::forgetTranscriptPath(kSession);
    }

    // The transcript is swapped, again and again, for a link to a file
    // outside while it is read: every read gives the session's own words or
    // nothing, never the outside file's.
    void transcriptSwappedForALinkIsNeverFollowed()
    {
        TranscriptHome home;
        const QString homePath = QDir::homePath();
        const QString folder = homePath + u"/.claude/projects/-w-a"_s;
        const QString named = folder + u'/' + kSession + u".jsonl"_s;
        const QString outside = homePath + u"/secret.jsonl"_s;
        writeFile(outside, userLine(u"outside text"_s));
        writeFile(named, userLine(u"own words"_s));
        QVERIFY(transcripts::noteTranscriptPath(kSession, named));
        // Both temporary names sit in the same folder as the transcript, so each rename replaces
        // it in a single step and the path is always either a regular file or a link.
        const QByteArray real = QFile::encodeName(folder + u"/real.tmp"_s);
        const QByteArray linked = QFile::encodeName(folder + u"/link.tmp"_s);
        const QByteArray target = QFile::encodeName(named);
        const QByteArray away = QFile::encodeName(outside);
        const QByteArray own = userLine(u"own words"_s);
        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        // Alternates writing the session's own line to real.tmp and renaming it over the
        // transcript, then linking link.tmp to the outside file and renaming that over it.
        std::thread swapper([&] {
            while (!done.load()) {
                QFile file(QString::fromLocal8Bit(real));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(own);
                    file.close();
                    ::rename(real.constData(), target.constData());
                }
                ::symlink(away.constData(), linked.constData());
                ::rename(linked.constData(), target.constData());
                ++swaps;
            }
        });
        int ownRead = 0;
        int outsideRead = 0;
        // Runs at least 2000 reads, and more until one own read and 100 swaps have happened,
        // stopping after 200001 passes.
        for (int i = 0; i < 2000 || ownRead == 0 || swaps.load() < 100; ++i) {
            // A new parser each pass, so every read opens the path afresh.
            transcripts::ConversationParser parser;
            const QString text = conversationText(parser.parseHistory(kSession, kCwd));
            // Only the outside file holds "outside"; an empty text is a refused or missed read and
            // counts as neither.
            if (text.contains(u"outside"_s))
                ++outsideRead;
            else if (!text.isEmpty())
                ++ownRead;
            if (i > 200000)
                break;
        }
        done = true;
        swapper.join();
        QCOMPARE(outsideRead, 0);
        QVERIFY(ownRead > 0);
        transcripts::forgetTranscriptPath(kSession);
    }

    // A working folder whose project folder name Claude Code cut (at 200
    // characters, a hash of the whole name added, as recorded from Claude
    // Code 2.1 in a deep folder): the session's transcript is found in the
    // folder of the cut name that holds it.
    void longFolderFoundByItsCutName_data()
    {
        QTest::addColumn<QStringList>("others"); // more folders, without the session's file
        QTest::addColumn<bool>("recorded");      // the recorded folder is there
        QTest::newRow("the recorded folder") << QStringList() << true;
        // Other folders share the cut prefix but hold no file of the session, so the lookup must
        // pick the one that does.
        QTest::newRow("beside another of the same cut name") << QStringList{u"zzzzzz"_s, u"0"_s} << true;
        // With no folder holding the session, the path falls back to the uncut folder name and
        // nothing is read.
        QTest::newRow("none of the cut name") << QStringList{u"zzzzzz"_s} << false;
    }
    void longFolderFoundByItsCutName()
    {
        QFETCH(QStringList, others);
        QFETCH(bool, recorded);
        const QString session = u"a078c0a4-1dc5-48fd-bf4b-fb9dd1842b87"_s;
        const QString cwd =
            u"/tmp/cf-home/work/segment-number-00-of-a-deep-project-tree/"
            u"segment-number-01-of-a-deep-project-tree/segment-number-02-of-a-deep-project-tree/"
            u"segment-number-03-of-a-deep-project-tree/segment-number-04-of-a-deep-project-tree/"
            u"segment-number-05-of-a-deep-project-tree/segment-number-06-of-a-deep-project-tree"_s;
        // The uncut name is longer than the limit, so Claude Code would have cut it.
        const QString folder = transcripts::projectFolderName(cwd);
        QVERIFY(folder.size() > transcripts::MaxProjectFolderName);
        // The recorded folder keeps the first MaxProjectFolderName characters, then a dash and the
        // recorded suffix.
        const QString recordedFolder = folder.left(transcripts::MaxProjectFolderName) + u"-7hayny"_s;
        TranscriptHome home;
        const QString projects = QDir::homePath() + u"/.claude/projects/"_s;
        for (const QString &hash : others)
            writeFile(projects + folder.left(transcripts::MaxProjectFolderName) + u'-' + hash +
                          u"/other.jsonl"_s,
                      userLine(u"other"_s));
        // The recorded transcript is copied from the test data into place under the temporary
        // HOME.
        if (recorded)
            writeFile(projects + recordedFolder + u'/' + session + u".jsonl"_s,
                      TranscriptHome::readFixture(u"claude-code/long_folder_name/"_s + recordedFolder + u'/' +
                                                  session + u".jsonl"_s));
        // A path is returned even when no file exists.
        const QString path = transcripts::sessionTranscriptPath(cwd, session);
        QCOMPARE(QFileInfo(path).dir().dirName(), recorded ? recordedFolder : folder);
        transcripts::ConversationParser parser;
        // "hello there" is the text of the recorded transcript.
        QCOMPARE(conversationText(parser.parseHistory(session, cwd)),
                 recorded ? u"hello there"_s : QString());
        transcripts::forgetTranscriptPath(session);
    }

    // Claude Code's record of its process, read by the same rule wherever it
    // is read (discovery, start-up restore, the store).
    void processRecordOfEveryKind_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("read");
        QTest::newRow("a regular file") << u"regular"_s << true;
        QTest::newRow("a link to another process's record") << u"link"_s << false;
        QTest::newRow("a linked sessions folder") << u"linked folder"_s << false;
        // The record's pid field differs from the 42 in its file name.
        QTest::newRow("the record of another pid") << u"other pid"_s << false;
        QTest::newRow("an unsafe session id") << u"unsafe id"_s << false;
    }
    void processRecordOfEveryKind()
    {
        QFETCH(QString, layout);
        QFETCH(bool, read);
        // The home path is passed directly here, and HOME is not changed.
        QTemporaryDir home;
        const QString sessions = home.filePath(u".claude/sessions"_s);
        const auto record = [](qint64 pid, const QString &session) {
            return uR"({"pid":%1,"sessionId":"%2","cwd":"/w/a","waitingFor":"permission prompt"})"_s.arg(pid)
                .arg(session)
                .toUtf8();
        };
        if (layout == u"regular") {
            writeFile(sessions + u"/42.json"_s, record(42, kSession));
        } else if (layout == u"link") {
            // 42.json links to 43.json, whose content names pid 42, so only the link rule can
            // refuse it.
            writeFile(sessions + u"/43.json"_s, record(42, kSession));
            QVERIFY(link(sessions + u"/43.json"_s, sessions + u"/42.json"_s));
        } else if (layout == u"linked folder") {
            writeFile(home.filePath(u"outside/42.json"_s), record(42, kSession));
            QDir().mkpath(home.filePath(u".claude"_s));
            QVERIFY(link(home.filePath(u"outside"_s), sessions));
        } else if (layout == u"other pid") {
            writeFile(sessions + u"/42.json"_s, record(43, kSession));
        } else if (layout == u"unsafe id") {
            writeFile(sessions + u"/42.json"_s, record(42, u"../x"_s));
        }
        LogLines log;
        const auto found = transcripts::readProcessRecord(home.path(), 42);
        QCOMPARE(found.has_value(), read);
        if (read) {
            QCOMPARE(found->sessionId, kSession);
            QCOMPARE(found->cwd, u"/w/a"_s);
            QCOMPARE(found->waitingFor, u"permission prompt"_s);
        }
        // dialogWaitingFor applies the same rule to the same record, giving its waitingFor text or
        // an empty string.
        QCOMPARE(transcripts::dialogWaitingFor(home.path(), 42, kSession),
                 read ? u"permission prompt"_s : QString());
        // Only the two link layouts are expected to log; another pid or an unsafe id is refused
        // without a message.
        QCOMPARE(LogLines::lines().isEmpty(), layout != u"link" && layout != u"linked folder");
    }

    // How Claude Code settled a call, as its recorded 2.1.346 transcripts
    // have it: a command refused in its dialog and one stopped while it ran
    // are both "User rejected tool use", told apart by where the call ended.
    void callOutcomeAsRecorded_data()
    {
        QTest::addColumn<QString>("recording"); // under the recorded cases
        // How many lines from the head of the recording are written as the transcript.
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("call");
        QTest::addColumn<transcripts::CallOutcome>("outcome");
        const QString stopped =
            u"transcripts/claude-code/t7_tui_stopped_during_run/-home-dev-project/8c7026c6-b224-4bca-bb72-b0167d6ced2e"_s;
        QTest::newRow("refused in its dialog")
            << u"transcripts/claude-code/t2_tui_deny/-home-dev-project/b6a05421-5f28-456e-b6ef-b919e0705216"_s
            << 30 << u"toolu_01fsP8vH3ZQLAgs6sEdlc0Zu08"_s << transcripts::CallOutcome::Refused;
        // Cut at 33 lines, the stopped call has ended and reads as Interrupted.
        QTest::newRow("stopped while it ran") << stopped << 33 << u"toolu_01AAAAAAAAAAAAAAAAAAAAAAA1"_s
                                              << transcripts::CallOutcome::Interrupted;
        // Cut at 30 lines, the same call has not ended yet and reads as Open.
        QTest::newRow("running") << stopped << 30 << u"toolu_01AAAAAAAAAAAAAAAAAAAAAAA1"_s
                                 << transcripts::CallOutcome::Open;
        QTest::newRow("ran") << u"claudecode/plan-mode-bash-asked-in-dialog/transcripts/-home-dev-project/"
                                u"850dc019-6aad-4a37-9c22-6911bf462d67"_s
                             << 33 << u"toolu_01AskedInDialog0000000001"_s << transcripts::CallOutcome::Ran;
    }
    void callOutcomeAsRecorded()
    {
        QFETCH(QString, recording);
        QFETCH(int, lines);
        QFETCH(QString, call);
        QFETCH(transcripts::CallOutcome, outcome);
        // Recordings live under the HALCYRA_TEST_DATA folder, named without their .jsonl
        // extension.
        QFile source(QStringLiteral(HALCYRA_TEST_DATA "/") + recording + u".jsonl"_s);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray head;
        // readLine keeps each line's newline, so the head stays valid JSONL.
        for (int n = 0; n < lines && !source.atEnd(); ++n)
            head += source.readLine();
        TranscriptHome home;
        // callOutcome takes the written path directly, not a session id.
        const QString transcript = TranscriptHome::write(kCwd, kSession + u".jsonl"_s, head);
        QCOMPARE(transcripts::callOutcome(transcript, call), outcome);
    }

    // A read of more than the limit takes the head (for the digest's
    // opening request) and the last part only, a hole skipped: on a first
    // read of a sparse file, and on a huge append after lines were read.
    void hugeReadsAreCut_data()
    {
        QTest::addColumn<bool>("readBefore"); // the first lines read before the hole came
        QTest::newRow("a first read") << false;
        QTest::newRow("an append after a read") << true;
    }
    void hugeReadsAreCut()
    {
        QFETCH(bool, readBefore);
        TranscriptHome home;
        const QString path = QDir::homePath() + u"/.claude/projects/-w-a/"_s + kSession + u".jsonl"_s;
        writeFile(path, userLine(u"opening"_s));
        transcripts::ConversationParser parser;
        // With readBefore, the parser has already taken the opening line, so the hole arrives as
        // an append.
        if (readBefore)
            QCOMPARE(conversationText(parser.parseHistory(kSession, kCwd)), u"opening"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Grows the file to 2 GiB (2 << 30 = 2147483648 bytes), a sparse hole of zero bytes
            // after the opening line, then appends a newline and two lines at its end.
            QVERIFY(file.resize(qint64(2) << 30));
            QVERIFY(file.seek(file.size()));
            file.write("\n" + userLine(u"middle"_s) + userLine(u"latest"_s));
        }
        LogLines log;
        // In both rows only the two lines after the hole are expected as new messages.
        const transcripts::IncrementalParseResult update = parser.parseIncrementalUpdate(kSession, kCwd);
        QVERIFY(update.fileChanged);
        QStringList texts;
        for (const model::ChatMessage &message : update.newMessages)
            texts << conversationText({{message}, {}, {}});
        QCOMPARE(texts, (QStringList{u"middle"_s, u"latest"_s}));
        // The digest still finds the opening request in the file's head, across the hole.
        QCOMPARE(parser.parse(kSession, kCwd).firstUserMessage.value_or(QString()), u"opening"_s);
        // Logged once for the file, however many readers cut it.
        QCOMPARE(log.lines().size(), 1);
        // The single line says the file was read in part.
        QVERIFY2(log.lines().constFirst().contains(u"read in part"_s), qPrintable(log.lines().constFirst()));
    }

    // Listing a folder leaves links out; a path outside ~/.claude or with
    // ".." in it is never opened.
    void listingAndPlainPaths()
    {
        TranscriptHome home;
        const QString homePath = QDir::homePath();
        const QString projects = homePath + u"/.claude/projects"_s;
        writeFile(projects + u"/-w-a/a.jsonl"_s, userLine(u"a"_s));
        writeFile(homePath + u"/outside/b.jsonl"_s, userLine(u"b"_s));
        // -w-b is a link to an outside folder, and c.jsonl is a link to a.jsonl.
        QVERIFY(link(homePath + u"/outside"_s, projects + u"/-w-b"_s));
        QVERIFY(link(projects + u"/-w-a/a.jsonl"_s, projects + u"/-w-a/c.jsonl"_s));
        const auto folders = transcripts::listClaudeFolder(projects);
        QVERIFY(folders);
        // The linked -w-b is left out, so only -w-a is listed, marked as a folder.
        QCOMPARE(folders->size(), 1);
        QCOMPARE(folders->constFirst().name, u"-w-a"_s);
        QVERIFY(folders->constFirst().folder);
        const auto files = transcripts::listClaudeFolder(projects + u"/-w-a"_s);
        QVERIFY(files);
        QCOMPARE(files->size(), 1);
        QCOMPARE(files->constFirst().name, u"a.jsonl"_s);
        // Listing through a linked folder fails outright rather than giving an empty list.
        QVERIFY(!transcripts::listClaudeFolder(projects + u"/-w-b"_s));

        LogLines log;
        transcripts::detail::OpenFile file;
        QCOMPARE(transcripts::openClaudeFile(homePath + u"/outside/b.jsonl"_s, file).error(),
                 transcripts::ReadFailure::Refused);
        // A path with ".." in it is refused, not resolved and opened.
        QCOMPARE(transcripts::openClaudeFile(projects + u"/-w-a/../../../outside/b.jsonl"_s, file).error(),
                 transcripts::ReadFailure::Refused);
        // A file that is not there is Missing, kept apart from a refusal.
        QCOMPARE(transcripts::openClaudeFile(projects + u"/-w-a/none.jsonl"_s, file).error(),
                 transcripts::ReadFailure::Missing);
        // A plain file inside the projects folder opens.
        QVERIFY(transcripts::openClaudeFile(projects + u"/-w-a/a.jsonl"_s, file));
        QCOMPARE(LogLines::lines().size(), 2);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstClaudeFiles)
#include "tst_claudefiles.moc"
