/*
 * End-to-end tests of the updater against local servers and a manual clock. They cover version
 * comparison, appcast parsing, finding the install layout, and whole check, download, verify,
 * unpack and install cycles. Recorder stands in for both the user driver and the observer and logs
 * each call as a short string, so tests compare sequences. EngineFixture wires a temporary install
 * at 0.1.0, a cache folder, a signing key, a feed server and an Updater built from its settings.
 * captureLog collects the updater's log lines, and each refusal goes through verifyRefused, which
 * checks the error and that install, versions folder and cache are as they were.
 */
#include "manualclock.h"
#include "updatefakes.h"
#include "updatefixture.h"
#include "updates/appcast.h"
#include "updates/installlayout.h"
#include "updates/updater.h"
#include "updates/updaterdelegate.h"
#include "updates/updateservice.h"
#include "updates/version.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace halcyra;
using namespace halcyra::testing;
using updates::UpdateError;
using updates::UpdateItem;

namespace {

// The version the temporary install starts at and the one the updater is told it runs.
const QString kInstalled = QStringLiteral("0.1.0");

// What the updater logs while a test runs.
QStringList g_log;
// Set in initTestCase; captureLog forwards every message to it after copying the updater's own.
QtMessageHandler g_previousHandler = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only the halcyra.Updater category is kept, so verifyRefused can look for the failure line
    // among these.
    if (context.category && QByteArrayView(context.category) == "halcyra.Updater")
        g_log << message;
    g_previousHandler(type, context, message);
}

// The executable's contents name its version, so after an install the test can tell which build
// current runs.
QByteArray newExecutable(const QString &version)
{
    return "new build " + version.toUtf8();
}

// The archive the tests treat as good: a bin folder, the executable with mode 04755 so the test
// can check that the set-user-id bit is dropped, a five-byte notes file, and lib as a relative
// link to share/halcyra, through which current/lib/notes.txt is read later.
QList<TarEntry> goodEntries(const QString &version)
{
    return {{QStringLiteral("bin/"), TarEntry::Dir, {}, {}, 0755},
            {QStringLiteral("bin/halcyra"), TarEntry::File, newExecutable(version), {}, 04755},
            {QStringLiteral("share/halcyra/notes.txt"), TarEntry::File, "notes", {}, 0644},
            {QStringLiteral("lib"), TarEntry::Symlink, {}, QStringLiteral("share/halcyra"), 0777}};
}

// Records what the updater asks of its driver and reports to its observer.
struct Recorder final : updates::UpdateUserDriver, updates::UpdateObserver
{
    QStringList calls;
    QList<UpdateError> errors;
    // Handed over by willInstallUpdateOnQuit; calling it installs at once.
    std::function<void()> installNow;
    // What willInstallUpdateOnQuit answers; left true, the tests see the update held until
    // installNow runs.
    bool holdInstall = true;
    // Byte count from the latest download progress report.
    qint64 received = 0;

    bool permissionToCheckAutomatically() override { return true; }
    void showUserInitiatedCheck() override { calls << QStringLiteral("check"); }
    void showUpdateNotFound(const UpdateError &) override { calls << QStringLiteral("notFound"); }
    void showUpdaterError(const UpdateError &) override { calls << QStringLiteral("error"); }
    // Always chooses to install, so a cycle runs to its end without a user.
    Choice showUpdateFound(const UpdateItem &item) override
    {
        calls << QStringLiteral("found ") + item.displayVersion;
        return Choice::Install;
    }
    Choice showReadyToInstallAndRelaunch() override
    {
        calls << QStringLiteral("ready");
        return Choice::Install;
    }
    void dismissUpdateInstallation() override { calls << QStringLiteral("dismiss"); }
    void showDownloadReceived(qint64 bytes) override { received = bytes; }
    void didFindValidUpdate(const UpdateItem &item) override
    {
        calls << QStringLiteral("valid ") + item.version;
    }
    bool willInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> now) override
    {
        calls << QStringLiteral("offer ") + item.version;
        installNow = std::move(now);
        return holdInstall;
    }
    void didAbortWithError(const UpdateError &error) override
    {
        calls << QStringLiteral("abort %1").arg(error.code);
        errors << error;
    }
    // A cycle ends either with an abort or with the offer to install on quit; checkAndWait and the
    // stall tests wait for one of these.
    bool ended() const
    {
        return !calls.isEmpty() && (calls.last().startsWith(u"abort") || calls.last().startsWith(u"offer"));
    }
};

struct EngineFixture
{
    TemporaryInstall install{kInstalled};
    QTemporaryDir cache;
    SigningKey key;
    FeedServer server;
    ManualClock clock;
    QNetworkAccessManager network;
    Recorder recorder;
    QStringList relaunched;
    // Built by makeUpdater, so a test can change the settings first.
    std::unique_ptr<updates::Updater> updater;

    // A complete configuration aimed at the local server, under which start() succeeds.
    updates::UpdaterSettings settings()
    {
        updates::UpdaterSettings s;
        s.feedUrl = server.url(QStringLiteral("/appcast.xml"));
        s.publicKey = key.publicKey;
        s.currentVersion = kInstalled;
        s.layout = updates::InstallLayout(install.root);
        s.cacheDirectory = cache.filePath(QStringLiteral("halcyra/updates"));
        // Records the path it would start instead of starting anything.
        s.relaunch = [this](const QString &exe) { relaunched << exe; };
        return s;
    }
    // A null driver or observer falls back to the recorder.
    void makeUpdater(updates::UpdaterSettings s, updates::UpdateUserDriver *driver = nullptr,
                     updates::UpdateObserver *observer = nullptr)
    {
        updater = std::make_unique<updates::Updater>(
            clock, network, std::move(s), driver ? *driver : recorder, observer ? *observer : recorder);
    }
    // Serves `archive` as version `version`, signed with the test key.
    void offer(const QString &version, const QByteArray &archive, const QString &notes = QString())
    {
        // Also replaces the whole feed with this single item.
        server.archives.insert(version + QStringLiteral(".tar.gz"), archive);
        // Item fields in order: version, archive name, announced length, release signature over
        // version and archive, notes, and an archive address that the stall tests use to point the
        // download at another server.
        server.setFeed({{version,
                         version + QStringLiteral(".tar.gz"),
                         archive.size(),
                         key.signRelease(version, archive),
                         notes,
                         {}}});
    }
    bool checkAndWait()
    {
        updater->checkForUpdates();
        // Returns false if no cycle ended within 10 s.
        return QTest::qWaitFor([this] { return recorder.ended(); }, 10000);
    }
    QStringList leftovers() const
    {
        // Hidden and system entries are listed too, so a half-made version folder would show up.
        return QDir(install.root + QStringLiteral("/versions"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
    // The cycle ended with `code` and a message holding `message`, logged as
    // the update's failure, and nothing of the install changed.
    void verifyRefused(int code, const QString &message) const
    {
        QVERIFY2(!recorder.errors.isEmpty(), qPrintable(recorder.calls.join(u", ")));
        const UpdateError error = recorder.errors.last();
        QCOMPARE(error.code, code);
        QVERIFY2(error.description.contains(message), qPrintable(error.description));
        // Finding no update is not logged as a failure; any other code must appear as an "Update
        // failed: " line with the full description.
        if (code != UpdateError::NoUpdate) {
            const QString line = QStringLiteral("Update failed: ") + error.fullDescription();
            QVERIFY2(g_log.contains(line), qPrintable(g_log.join(u'\n')));
        }
        QCOMPARE(recorder.calls.last(), QStringLiteral("abort %1").arg(code));
        QVERIFY(relaunched.isEmpty());
        // Beyond the error, nothing moved: current still names 0.1.0, only that version folder
        // exists, the cache holds no file, nothing was relaunched, and the updater is free for the
        // next check.
        QCOMPARE(install.currentTarget(), install.root + QStringLiteral("/versions/0.1.0"));
        QCOMPARE(leftovers(), QStringList{kInstalled});
        QCOMPARE(
            QDir(cache.filePath(QStringLiteral("halcyra/updates"))).entryList(QDir::Files | QDir::Hidden),
            QStringList());
        QVERIFY(!updater->isBusy());
    }
};

} // namespace

class TestUpdateEngine : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for the whole run; init empties the log before each test and each data row.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureLog); }
    void init() { g_log.clear(); }
    void versionsCompareAsPeopleReadThem_data();
    void versionsCompareAsPeopleReadThem();
    void feedItemsWithUnusableFieldsAreLeftOut();
    void installLayoutOfTheRunningCopy();
    void goodUpdateInstallsAndRelaunches();
    void refusedUpdatesLeaveTheInstallUntouched_data();
    void refusedUpdatesLeaveTheInstallUntouched();
    void oversizedUpdatesAreRefused_data();
    void oversizedUpdatesAreRefused();
    void stalledTransfersAreCutOff_data();
    void stalledTransfersAreCutOff();
    void aSteadyDownloadEndsAtItsDeadline();
    void updatesAreOffWithoutSettingsOrInstall_data();
    void updatesAreOffWithoutSettingsOrInstall();
    void heldUntilIdleThroughTheDelegate();
};

void TestUpdateEngine::versionsCompareAsPeopleReadThem_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    // Components compare as numbers: 10 beats 9, a missing component counts as older, leading
    // zeros are ignored, and the number after a letter is numeric too, so b2 comes before b10.
    QTest::newRow("1.10 > 1.9") << "1.10"
                                << "1.9" << 1;
    QTest::newRow("equal") << "2.0.0"
                           << "2.0.0" << 0;
    QTest::newRow("longer is newer") << "1.0"
                                     << "1.0.1" << -1;
    QTest::newRow("leading zeros") << "1.02"
                                   << "1.2" << 0;
    QTest::newRow("beta 2 < beta 10") << "1.0b2"
                                      << "1.0b10" << -1;
    // A component of 21 digits, more than a 64-bit integer holds, still compares as larger than
    // 99.
    QTest::newRow("huge numbers") << "1.123456789012345678901"
                                  << "1.99" << 1;
}

void TestUpdateEngine::versionsCompareAsPeopleReadThem()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(updates::compareVersions(a, b), order);
    // Swapping the arguments must negate the result.
    QCOMPARE(updates::compareVersions(b, a), -order);
}

void TestUpdateEngine::feedItemsWithUnusableFieldsAreLeftOut()
{
    SigningKey key;
    FeedServer server;
    // Only the first item is usable. The other seven each break one field: a version made of path
    // steps, an announced length of zero, a signature that is too short, a version starting with a
    // letter, a suffix after a dash, an empty component, and a trailing dot.
    server.setFeed(
        {{QStringLiteral("1.0.0"), QStringLiteral("a"), 10, key.sign("x"), QStringLiteral("Notes"), {}},
         {QStringLiteral("../../evil"), QStringLiteral("b"), 10, key.sign("x"), {}, {}},
         {QStringLiteral("1.1.0"), QStringLiteral("c"), 0, key.sign("x"), {}, {}},
         {QStringLiteral("1.2.0"), QStringLiteral("d"), 10, "short", {}, {}},
         {QStringLiteral("a1.0"), QStringLiteral("e"), 10, key.sign("x"), {}, {}},
         {QStringLiteral("2.0-beta"), QStringLiteral("f"), 10, key.sign("x"), {}, {}},
         {QStringLiteral("3..0"), QStringLiteral("g"), 10, key.sign("x"), {}, {}},
         {QStringLiteral("4.0."), QStringLiteral("h"), 10, key.sign("x"), {}, {}}});
    const auto appcast = updates::parseAppcast(server.feed);
    QVERIFY(appcast);
    QCOMPARE(appcast->items.size(), 1);
    QCOMPARE(appcast->items[0].version, QStringLiteral("1.0.0"));
    QCOMPARE(appcast->items[0].releaseNotes, std::optional<QString>(QStringLiteral("Notes")));
    QCOMPARE(appcast->skipped.size(), 7);

    // Text that is not an appcast, or one cut off mid-document, yields no appcast at all rather
    // than an empty one.
    QVERIFY(!updates::parseAppcast("<html><body>not a feed</body></html>"));
    QVERIFY(!updates::parseAppcast("<rss><channel><item>"));
}

void TestUpdateEngine::installLayoutOfTheRunningCopy()
{
    TemporaryInstall install(kInstalled);
    // Starting from the executable reached through current gives the version that current names.
    const auto layout =
        updates::InstallLayout::forExecutable(install.root + QStringLiteral("/current/bin/halcyra"));
    QVERIFY2(layout, qPrintable(layout.error()));
    QCOMPARE(layout->currentVersion(), kInstalled);

    const QString buildTree = install.dir.filePath(QStringLiteral("build/src/app"));
    QDir().mkpath(buildTree);
    QFile::copy(install.executable(kInstalled), buildTree + QStringLiteral("/halcyra"));
    // The same executable copied outside the install layout is refused, with a message naming a
    // build tree.
    const auto fromBuild = updates::InstallLayout::forExecutable(buildTree + QStringLiteral("/halcyra"));
    QVERIFY(!fromBuild);
    QVERIFY2(fromBuild.error().contains(u"build tree"), qPrintable(fromBuild.error()));

    // An older version folder that `current` no longer names is not the running install.
    TemporaryInstall second(QStringLiteral("0.2.0"));
    // A second install at 0.2.0 gets an extra 0.1.0 folder with an executable copied into it.
    QDir().mkpath(second.root + QStringLiteral("/versions/0.1.0/bin"));
    QFile::copy(second.executable(QStringLiteral("0.2.0")), second.executable(kInstalled));
    // Refused because current names 0.2.0, not the folder this executable sits in.
    QVERIFY(!updates::InstallLayout::forExecutable(second.executable(kInstalled)));
}

void TestUpdateEngine::goodUpdateInstallsAndRelaunches()
{
    EngineFixture f;
    f.makeUpdater(f.settings());
    QVERIFY(f.updater->start());
    const QByteArray archive = makeTarGz(goodEntries(QStringLiteral("1.0.0")));
    f.offer(QStringLiteral("1.0.0"), archive, QStringLiteral("What is new"));

    QVERIFY(f.checkAndWait());
    // A good cycle in order: the driver shows the check, the observer learns of the valid item,
    // the driver accepts the found update and the restart, and the observer is offered the install
    // on quit, which Recorder holds.
    QCOMPARE(f.recorder.calls, (QStringList{QStringLiteral("check"), QStringLiteral("valid 1.0.0"),
                                            QStringLiteral("found 1.0.0"), QStringLiteral("ready"),
                                            QStringLiteral("offer 1.0.0")}));
    // Ready but held: still the old version in use.
    QCOMPARE(f.install.currentTarget(),
             QFileInfo(f.install.root + QStringLiteral("/versions/0.1.0")).filePath());
    QVERIFY(f.relaunched.isEmpty());
    QVERIFY(f.updater->heldItem());

    // Checks meanwhile (the daily one, the user's) never take the held update's
    // place: the user's offers it again, without fetching anything.
    f.updater->checkForUpdatesInBackground();
    f.recorder.calls.clear();
    f.updater->checkForUpdates();
    QCOMPARE(f.recorder.calls, (QStringList{QStringLiteral("check"), QStringLiteral("found 1.0.0"),
                                            QStringLiteral("ready"), QStringLiteral("offer 1.0.0")}));
    // Both later checks used the held item, so one feed request and one archive request were made
    // in total.
    QCOMPARE(f.server.feedRequests, 1);
    QCOMPARE(f.server.archiveRequests, 1);

    // Runs the held install: current moves to 1.0.0, and relaunch gets the executable's path
    // through current, not through the version folder.
    f.recorder.installNow();
    QCOMPARE(f.install.currentTarget(), f.install.root + QStringLiteral("/versions/1.0.0"));
    QCOMPARE(f.relaunched, QStringList{f.install.root + QStringLiteral("/current/bin/halcyra")});
    QFile exe(f.install.root + QStringLiteral("/current/bin/halcyra"));
    QVERIFY(exe.open(QIODevice::ReadOnly));
    QCOMPARE(exe.readAll(), newExecutable(QStringLiteral("1.0.0")));
    QVERIFY(QFileInfo(exe).isExecutable());
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(exe.fileName()).constData(), &st), 0);
    // Mode bits 07000 are set-user-id, set-group-id and sticky; the archive's 04755 must lose
    // them.
    QCOMPARE(st.st_mode & 07000, 0u); // no set-id bit from the archive
    // Read through the lib link, so the link resolved inside the new version; the notes are five
    // bytes.
    QCOMPARE(QFileInfo(f.install.root + QStringLiteral("/current/lib/notes.txt")).size(), 5);
    // The new version folder takes the permissions of the versions folder, not any mode from the
    // archive.
    QCOMPARE(QFileInfo(f.install.root + QStringLiteral("/versions/1.0.0")).permissions(),
             QFileInfo(f.install.root + QStringLiteral("/versions")).permissions());
    // The old version stays, nothing half-made is left, the download is gone.
    QCOMPARE(f.leftovers(), (QStringList{QStringLiteral("0.1.0"), QStringLiteral("1.0.0")}));
    const QString cache = f.cache.filePath(QStringLiteral("halcyra/updates"));
    QCOMPARE(QDir(cache).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The cache folder is readable by neither group nor others.
    QCOMPARE(QFileInfo(cache).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    f.recorder.installNow(); // a second call installs nothing
    QCOMPARE(f.relaunched.size(), 1);
}

void TestUpdateEngine::refusedUpdatesLeaveTheInstallUntouched_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<TarEntry>>("entries");
    QTest::addColumn<QString>("fault"); // how the served update differs from a good one
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString v = QStringLiteral("1.0.0");
    const QList<TarEntry> good = goodEntries(v);
    // with appends one entry to the good archive and withAll several; each such row has exactly
    // one thing wrong.
    auto with = [&good](const TarEntry &extra) { return good + QList<TarEntry>{extra}; };
    auto withAll = [&good](const QList<TarEntry> &extra) { return good + extra; };
    QTest::newRow("tampered byte") << v << good << "tamper" << int(UpdateError::Verification) << "signature";
    // The signature covers version and archive together: this archive was signed as 0.5.0, so
    // served as 9.9.9 it fails, and the message names the version that was checked.
    QTest::newRow("older release replayed as a new version")
        << QStringLiteral("9.9.9") << good << "replay" << int(UpdateError::Verification)
        << "signature does not match the update key for this archive as version 9.9.9";
    // parseAppcast skips a version starting with a letter, so the feed offers nothing and the
    // cycle ends with no update.
    QTest::newRow("version starting with a letter")
        << QStringLiteral("a1.0") << good << "" << int(UpdateError::NoUpdate) << "newest";
    // length-1 announces one byte less than the archive holds and length+1 one more; either
    // mismatch is refused.
    QTest::newRow("longer than the feed said")
        << v << good << "length-1" << int(UpdateError::Verification) << "longer than the feed said";
    QTest::newRow("shorter than the feed said")
        << v << good << "length+1" << int(UpdateError::Verification) << "the feed said";
    QTest::newRow("signed with another key")
        << v << good << "otherkey" << int(UpdateError::Verification) << "signature";
    // Versions not newer than 0.1.0 end as no update, not as an error.
    QTest::newRow("downgrade") << QStringLiteral("0.0.9") << good << "" << int(UpdateError::NoUpdate)
                               << "newest";
    QTest::newRow("same version") << kInstalled << good << "" << int(UpdateError::NoUpdate) << "newest";
    // A path leaving the unpack folder is refused whether it leaves directly, after a step into
    // bin, or as an absolute path; the test later checks that no file x appeared outside.
    QTest::newRow("path climbing out")
        << v << with({QStringLiteral("../x"), TarEntry::File, "evil", {}, 0644}) << ""
        << int(UpdateError::Unpack) << "outside its folder";
    QTest::newRow("path climbing out midway")
        << v << with({QStringLiteral("bin/../../x"), TarEntry::File, "evil", {}, 0644}) << ""
        << int(UpdateError::Unpack) << "outside its folder";
    QTest::newRow("absolute path")
        << v << with({QStringLiteral("/tmp/halcyra-x"), TarEntry::File, "evil", {}, 0644}) << ""
        << int(UpdateError::Unpack) << "outside its folder";
    QTest::newRow("link leading out")
        << v << with({QStringLiteral("share/up"), TarEntry::Symlink, {}, QStringLiteral("../../x"), 0777})
        << "" << int(UpdateError::Unpack) << "link leading outside";
    // share/up leads to the folder's root, which is still inside; share/up2 is up/.., the root's
    // parent, so the second link is the one named.
    QTest::newRow("link chain leading out")
        << v
        << withAll({{QStringLiteral("share/up"), TarEntry::Symlink, {}, QStringLiteral(".."), 0777},
                    {QStringLiteral("share/up2"), TarEntry::Symlink, {}, QStringLiteral("up/.."), 0777}})
        << "" << int(UpdateError::Unpack) << "\"share/up2\" -> \"up/..\"";
    // When share/out arrives, d/s is not yet a link, so d/s/../../.. ends at the folder's root.
    // The later link makes share/d/s stand for t at the root, so share/out then climbs two levels
    // above the root, and the error names share/out.
    QTest::newRow("later link turning an earlier one outwards")
        << v
        << withAll(
               {{QStringLiteral("share/d/"), TarEntry::Dir, {}, {}, 0755},
                {QStringLiteral("share/out"), TarEntry::Symlink, {}, QStringLiteral("d/s/../../.."), 0777},
                {QStringLiteral("share/d/s"), TarEntry::Symlink, {}, QStringLiteral("../../t"), 0777}})
        << "" << int(UpdateError::Unpack) << "link leading outside its folder: \"share/out\"";
    // A loop never resolves and is refused with the same message as a link leading out.
    QTest::newRow("link loop")
        << v
        << withAll({{QStringLiteral("share/a"), TarEntry::Symlink, {}, QStringLiteral("b"), 0777},
                    {QStringLiteral("share/b"), TarEntry::Symlink, {}, QStringLiteral("a"), 0777}})
        << "" << int(UpdateError::Unpack) << "link leading outside";
    QTest::newRow("absolute link")
        << v << with({QStringLiteral("etc"), TarEntry::Symlink, {}, QStringLiteral("/etc"), 0777}) << ""
        << int(UpdateError::Unpack) << "link leading outside";
    // A hard link's target is checked too, so one leading up out of the folder is refused.
    QTest::newRow("hard link out") << v
                                   << with({QStringLiteral("passwd"),
                                            TarEntry::Hardlink,
                                            {},
                                            QStringLiteral("../../../../etc/passwd"),
                                            0644})
                                   << "" << int(UpdateError::Unpack) << "outside its folder";
    // A named pipe is refused; the message shows only files and other listed kinds are accepted.
    QTest::newRow("fifo") << v << with({QStringLiteral("pipe"), TarEntry::Fifo, {}, {}, 0644}) << ""
                          << int(UpdateError::Unpack) << "neither a file";
    // An archive holding no executable is refused.
    QTest::newRow("no executable")
        << v << QList<TarEntry>{{QStringLiteral("README"), TarEntry::File, "hi", {}, 0644}} << ""
        << int(UpdateError::Unpack) << "no executable";
    // An archive address over plain HTTP is refused while reading the feed; a redirect to one
    // fails the download instead.
    QTest::newRow("plain http archive") << v << good << "http" << int(UpdateError::Feed) << "HTTPS";
    QTest::newRow("redirect to plain http")
        << v << good << "redirect" << int(UpdateError::Download) << "downloaded";
    // The message gives the feed cap as 4 MiB.
    QTest::newRow("feed over its cap")
        << v << good << "bigfeed" << int(UpdateError::Feed) << "The update feed is larger than 4 MiB.";
}

void TestUpdateEngine::refusedUpdatesLeaveTheInstallUntouched()
{
    QFETCH(QString, version);
    QFETCH(QList<TarEntry>, entries);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);

    EngineFixture f;
    f.makeUpdater(f.settings());
    QVERIFY(f.updater->start());
    QByteArray archive = makeTarGz(entries);
    const QString name = version + QStringLiteral(".tar.gz");
    // A correctly signed item; each fault below then spoils exactly one part. tamper flips the low
    // bit of the middle byte after signing, so the served bytes no longer match the signature.
    FeedServer::Item item{version, name, archive.size(), f.key.signRelease(version, archive), {}, {}};
    if (fault == u"replay")
        item.signature = f.key.signRelease(QStringLiteral("0.5.0"), archive);
    else if (fault == u"tamper")
        archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x01);
    else if (fault == u"length-1")
        item.length -= 1;
    else if (fault == u"length+1")
        item.length += 1;
    else if (fault == u"otherkey")
        item.signature = SigningKey().signRelease(version, archive);
    else if (fault == u"http")
        item.archiveUrl = QStringLiteral("http://updates.example.com/") + name;
    else if (fault == u"redirect")
        f.server.redirects.insert(name, QStringLiteral("http://updates.example.com/") + name);
    f.server.archives.insert(name, archive);
    f.server.setFeed({item});
    if (fault == u"bigfeed") // white space after the document: a byte more than a feed may hold
        f.server.feed.append(QByteArray(updates::Updater::kMaxFeedBytes - f.server.feed.size() + 1, ' '));

    QVERIFY(f.checkAndWait());
    f.verifyRefused(code, message);
    // Just before the observer's abort, the driver was shown either no update or an error.
    QCOMPARE(f.recorder.calls[f.recorder.calls.size() - 2],
             code == UpdateError::NoUpdate ? QStringLiteral("notFound") : QStringLiteral("error"));
    // None of the outward paths above left a file behind.
    QVERIFY(!QFileInfo::exists(f.install.root + QStringLiteral("/x")));
    QVERIFY(!QFileInfo::exists(f.install.dir.filePath(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/halcyra-x")));
}

void TestUpdateEngine::oversizedUpdatesAreRefused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("length"); // announced by the feed; 0: the archive's own
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Default limits; the second row's message shows the default byte cap is 536870912.
    const updates::UnpackLimits defaults;

    // A feed length of 10^12 is refused while reading the feed, so the archive is never requested.
    QTest::newRow("feed length over the maximum")
        << makeTarGz(goodEntries(QStringLiteral("1.0.0"))) << qint64(1'000'000'000'000) << defaults.maxBytes
        << defaults.maxEntries << int(UpdateError::Feed) << "larger than an update may be";
    // The archive's header announces one byte more than the cap.
    QTest::newRow("file announcing more than the cap")
        << tarAnnouncing("bin/halcyra", defaults.maxBytes + 1) << qint64(0) << defaults.maxBytes
        << defaults.maxEntries << int(UpdateError::Unpack) << "unpacks to more than 536870912 bytes";
    // Eight files of 256 KiB of zeros, each under the 1 MiB cap on its own but together 2 MiB.
    QList<TarEntry> zeros = goodEntries(QStringLiteral("1.0.0"));
    for (int i = 0; i < 8; ++i)
        zeros.append(
            {QStringLiteral("share/zero%1").arg(i), TarEntry::File, QByteArray(256 * 1024, '\0'), {}, 0644});
    QTest::newRow("files adding up past the cap")
        << makeTarGz(zeros) << qint64(0) << qint64(1024 * 1024) << defaults.maxEntries
        << int(UpdateError::Unpack) << "unpacks to more than 1048576 bytes";
    // Four good entries plus 100 empty files make 104, over a cap of 100.
    QList<TarEntry> many = goodEntries(QStringLiteral("1.0.0"));
    for (int i = 0; i < 100; ++i)
        many.append({QStringLiteral("share/f%1").arg(i), TarEntry::File, {}, {}, 0644});
    QTest::newRow("more entries than the cap") << makeTarGz(many) << qint64(0) << defaults.maxBytes << 100
                                               << int(UpdateError::Unpack) << "more than 100 entries";
}

void TestUpdateEngine::oversizedUpdatesAreRefused()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, length);
    QFETCH(qint64, maxBytes);
    QFETCH(int, maxEntries);
    QFETCH(int, code);
    QFETCH(QString, message);

    EngineFixture f;
    updates::UpdaterSettings s = f.settings();
    // The byte cap first, then the entry cap.
    s.unpackLimits = {maxBytes, maxEntries};
    f.makeUpdater(std::move(s));
    QVERIFY(f.updater->start());
    const QString version = QStringLiteral("1.0.0");
    f.offer(version, archive);
    // Replaces the feed so it announces this length, while the signature still covers the real
    // archive.
    if (length > 0)
        f.server.setFeed({{version,
                           version + QStringLiteral(".tar.gz"),
                           length,
                           f.key.signRelease(version, archive),
                           {},
                           {}}});
    QVERIFY(f.checkAndWait());
    f.verifyRefused(code, message);
    // The announced length alone ends the cycle.
    if (length > 0)
        QCOMPARE(f.server.archiveRequests, 0);
}

void TestUpdateEngine::stalledTransfersAreCutOff_data()
{
    QTest::addColumn<bool>("feed"); // the feed trickles, else the archive
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The feed row waits out kFeedDeadline, 60 s by the message; the archive row waits one rate
    // window, below the minimum of 4096 bytes/s.
    QTest::newRow("feed") << true
                          << qint64(std::chrono::milliseconds(updates::Updater::kFeedDeadline).count())
                          << int(UpdateError::Feed) << "took longer than 60 s";
    QTest::newRow("archive below the minimum rate")
        << false << qint64(std::chrono::milliseconds(updates::Updater::kRateWindow).count())
        << int(UpdateError::Download) << "less than 4096 bytes/s";
}

void TestUpdateEngine::stalledTransfersAreCutOff()
{
    QFETCH(bool, feed);
    QFETCH(qint64, afterMs);
    const std::chrono::milliseconds after(afterMs);
    QFETCH(int, code);
    QFETCH(QString, message);

    EngineFixture f;
    TrickleServer trickle(feed ? 100'000 : 1'000'000);
    updates::UpdaterSettings s = f.settings();
    if (feed)
        s.feedUrl = trickle.url(QStringLiteral("/appcast.xml"));
    f.makeUpdater(std::move(s));
    QVERIFY(f.updater->start());
    const QString version = QStringLiteral("1.0.0");
    const QByteArray archive = makeTarGz(goodEntries(version));
    f.offer(version, archive);
    // For the archive row the download is pointed at the trickle server.
    f.server.setFeed({{version,
                       version + QStringLiteral(".tar.gz"),
                       1'000'000,
                       f.key.signRelease(version, archive),
                       {},
                       trickle.url(QStringLiteral("/archive.tar.gz")).toString()}});

    f.updater->checkForUpdates();
    // Waits until the trickle server has answered the first request.
    QTRY_COMPARE(trickle.answered(), 1);
    QTest::qWait(300); // a few bytes arrive, so the transfer is alive
    QVERIFY(!f.recorder.ended());
    // One millisecond short of the limit the cycle must still be running, and the final
    // millisecond must end it.
    f.clock.advance(after - std::chrono::milliseconds(1));
    QTest::qWait(50);
    QVERIFY(!f.recorder.ended());
    f.clock.advance(std::chrono::milliseconds(1));
    QTRY_VERIFY(f.recorder.ended());
    f.verifyRefused(code, message);

    // The next check is not held up by the one that was cut off.
    const int before = f.server.feedRequests + trickle.answered();
    f.recorder.calls.clear();
    f.updater->checkForUpdates();
    QTRY_VERIFY(f.server.feedRequests + trickle.answered() > before);
}

void TestUpdateEngine::aSteadyDownloadEndsAtItsDeadline()
{
    // Each window brings more than the minimum rate, yet the archive never
    // ends: the overall deadline ends it.
    EngineFixture f;
    TrickleServer server(64 * 1024 * 1024, false);
    f.makeUpdater(f.settings());
    QVERIFY(f.updater->start());
    const QString version = QStringLiteral("1.0.0");
    const QByteArray archive = makeTarGz(goodEntries(version));
    f.offer(version, archive);
    f.server.setFeed({{version,
                       version + QStringLiteral(".tar.gz"),
                       64 * 1024 * 1024,
                       f.key.signRelease(version, archive),
                       {},
                       server.url(QStringLiteral("/a.tar.gz")).toString()}});
    f.updater->checkForUpdates();
    QTRY_COMPARE(server.answered(), 1);

    // One rate window in seconds; each chunk carries twice the minimum rate for a window, so no
    // window is cut off for slowness.
    const qint64 window = std::chrono::seconds(updates::Updater::kRateWindow).count();
    const qint64 chunk = 2 * updates::Updater::kMinDownloadBytesPerSecond * window;
    // How many windows fit in kDownloadDeadline. The loop sends windows − 1 chunks, each followed
    // by a window of time, and the last chunk with its window reaches the deadline.
    const auto windows = updates::Updater::kDownloadDeadline / updates::Updater::kRateWindow;
    for (qint64 i = 1; i < windows; ++i) {
        server.send(chunk);
        // One byte from before the first chunk, plus the chunks sent so far.
        QTRY_COMPARE(f.recorder.received, 1 + i * chunk); // "<" first
        f.clock.advance(updates::Updater::kRateWindow);
        QVERIFY2(!f.recorder.ended(), qPrintable(f.recorder.calls.join(u", ")));
    }
    server.send(chunk);
    QTRY_COMPARE(f.recorder.received, 1 + windows * chunk);
    f.clock.advance(updates::Updater::kRateWindow);
    QTRY_VERIFY(f.recorder.ended());
    // The overall deadline, 3600 s by the message, ends the download with a download error.
    f.verifyRefused(UpdateError::Download, QStringLiteral("took longer than 3600 s"));
}

void TestUpdateEngine::updatesAreOffWithoutSettingsOrInstall_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("reason");
    // Each row takes away one requirement: the feed address, the public key, HTTPS for the feed,
    // or an install layout, by taking it from the test binary in the build tree.
    QTest::newRow("no feed") << "feed"
                             << "development build";
    QTest::newRow("no key") << "key"
                            << "development build";
    QTest::newRow("plain http feed") << "http"
                                     << "not an HTTPS address";
    QTest::newRow("build tree") << "layout"
                                << "build tree";
}

void TestUpdateEngine::updatesAreOffWithoutSettingsOrInstall()
{
    QFETCH(QString, setting);
    QFETCH(QString, reason);
    EngineFixture f;
    updates::UpdaterSettings s = f.settings();
    if (setting == u"feed")
        s.feedUrl = QUrl();
    else if (setting == u"key")
        s.publicKey.clear();
    else if (setting == u"http")
        s.feedUrl = QUrl(QStringLiteral("http://updates.example.com/appcast.xml"));
    else
        s.layout = updates::InstallLayout::forExecutable(
            QStringLiteral(HALCYRA_BINARY_ROOT "/tests/updates/tst_updateengine"));
    f.makeUpdater(std::move(s));
    // Automatic checks are on, so the 48 hours below would bring one if the updater had started.
    f.updater->setAutomaticallyChecksForUpdates(true);
    const auto started = f.updater->start();
    QVERIFY(!started);
    QVERIFY2(started.error().contains(reason), qPrintable(started.error()));
    // The start error is kept as the reason updates are off.
    QCOMPARE(f.updater->offReason(), started.error());
    QVERIFY(!f.updater->canCheckForUpdates());
    f.updater->checkForUpdates();
    // Neither 48 hours nor an explicit check request reaches the server or the recorder.
    f.clock.advance(std::chrono::hours(48));
    QTest::qWait(50);
    QCOMPARE(f.server.feedRequests, 0);
    QVERIFY(f.recorder.calls.isEmpty());
}

void TestUpdateEngine::heldUntilIdleThroughTheDelegate()
{
    // The whole chain as start-up builds it: the automatic check of a
    // production build, the download, the silent driver, the delegate holding
    // the install while a session waits for approval, the install once it
    // moves on; and the wake hold on the way.
    EngineFixture f;
    FakeSessionPhases sessions;
    FakeHookActivity hooks;
    QSettings defaults(f.cache.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    halcyra::platform::AppSettings appSettings(f.cache.filePath(QStringLiteral("defaults.ini")));
    QStringList events;
    // The service gets the clock, network, app settings, session and hook sources, an event sink
    // that collects names, and a flag, plus the fixture's updater settings.
    updates::UpdateService service({f.clock, f.network, appSettings, sessions, hooks,
                                    [&events](const QString &e, const QVariantMap &) { events << e; }, true},
                                   f.settings());
    service.start();
    f.offer(QStringLiteral("1.2.0"), makeTarGz(goodEntries(QStringLiteral("1.2.0"))),
            QStringLiteral("Faster"));
    // A session awaiting approval holds the install once the update is ready.
    sessions.set({model::SessionPhase::Kind::waitingForApproval});

    f.clock.advance(std::chrono::seconds(30)); // the first automatic check
    updates::UpdaterDelegate &delegate = service.delegate();
    QTRY_VERIFY(delegate.hasPendingItem());
    QCOMPARE(delegate.pendingDisplayVersion(), QStringLiteral("1.2.0"));
    // The notes are stored under the same key the completed-update test seeds.
    QCOMPARE(defaults.value(QStringLiteral("pendingUpdateNotes:1.2.0")).toString(), QStringLiteral("Faster"));
    QVERIFY(f.relaunched.isEmpty());
    // The held install was reported as an event.
    QCOMPARE(events.last(), QStringLiteral("update.install_blocked"));

    service.holdUntil(f.clock.now().addSecs(30)); // the computer woke
    f.clock.advance(std::chrono::seconds(2));
    // The session moves on 2 s into the wake hold; the hold still blocks, so nothing installs yet.
    sessions.set({model::SessionPhase::Kind::waitingForInput});
    QVERIFY(f.relaunched.isEmpty());
    QCOMPARE(service.gate().blockingReason(), updates::IdleGate::kWakeDebounce);

    // At 30 s the hold ends, and the next session change finds nothing blocking, so the update
    // installs and relaunches once.
    f.clock.advance(std::chrono::seconds(28));
    sessions.set({model::SessionPhase::Kind::idle});
    QCOMPARE(f.relaunched.size(), 1);
    QCOMPARE(f.install.currentTarget(), f.install.root + QStringLiteral("/versions/1.2.0"));
    QCOMPARE(events.last(), QStringLiteral("update.install_invoked"));
    // The delegate is left neither checking nor holding an error.
    QVERIFY(!delegate.isChecking());
    QVERIFY(!delegate.hasLastError());
}

QTEST_MAIN(TestUpdateEngine)
#include "tst_updateengine.moc"
