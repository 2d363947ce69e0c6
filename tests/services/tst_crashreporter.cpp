#include "loopbackservice.h"
#include "services/crashreporter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace halcyra;
using namespace halcyra::services;
using testing::LoopbackService;

Q_DECLARE_METATYPE(std::optional<QVariantMap>)

namespace {
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

QString dsnFor(const LoopbackService &server)
{
    return QStringLiteral("http://%1@127.0.0.1:%2/7").arg(kKey).arg(server.base().port());
}

// The envelope's event item.
QJsonObject eventOf(const QByteArray &envelope)
{
    const QList<QByteArray> lines = envelope.split('\n');
    return lines.size() >= 3 ? QJsonDocument::fromJson(lines[2]).object() : QJsonObject();
}
} // namespace

class TstCrashReporter : public QObject
{
    Q_OBJECT

private slots:
    // A crash or a hang of a real process leaves a report only while opted in;
    // the next start sends it only while opted in, without a user and without
    // "path"/"filename" breadcrumb data.
    void reportsFollowConsent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("optedIn");
        QTest::addColumn<QString>("type");
        QTest::newRow("segfault") << u"segv"_qs << true << u"SIGSEGV"_qs;
        QTest::newRow("abort") << u"abort"_qs << true << u"SIGABRT"_qs;
        QTest::newRow("hang") << u"hang"_qs << true << u"App Hanging"_qs;
        QTest::newRow("segfault, opted out") << u"segv"_qs << false << QString();
        QTest::newRow("hang, opted out") << u"hang"_qs << false << QString();
    }
    void reportsFollowConsent()
    {
        QFETCH(QString, mode);
        QFETCH(bool, optedIn);
        QFETCH(QString, type);
        QTemporaryDir dir;
        LoopbackService server;

        QProcess child;
        // Under a sanitizer the fault must reach the reporter's handler and
        // then the default action, not the sanitizer's own report.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &options : {u"ASAN_OPTIONS"_qs, u"TSAN_OPTIONS"_qs})
            env.insert(options, env.value(options) + u":handle_segv=0"_qs);
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(HALCYRA_BINARY_ROOT "/tests/services/crashchild"),
                    {dir.path(), mode, optedIn ? u"1"_qs : u"0"_qs, dsnFor(server)});
        QVERIFY(child.waitForFinished(15000));
        QCOMPARE(child.exitStatus() == QProcess::CrashExit, mode != u"hang");

        const QString reports = dir.filePath(u"reports"_qs);
        const QStringList written = QDir(reports).entryList({u"*.report"_qs}, QDir::Files);
        QCOMPARE(written.size(), optedIn ? 1 : 0);
        if (optedIn)
            QCOMPARE(QFileInfo(QDir(reports).filePath(written[0])).permissions() & 0x0077,
                     QFileDevice::Permissions());

        // The next start.
        QSettings defaults(dir.filePath(u"defaults.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"defaults.ini"_qs));
        QNetworkAccessManager network;
        CrashReporter reporter(appSettings, network, {reports, u"1.2.4"_qs});
        QSignalSpy sent(&reporter, &CrashReporter::reportSent);
        reporter.startIfOptedIn(dsnFor(server));
        if (!optedIn) {
            QTest::qWait(200);
            QCOMPARE(server.requests().size(), 0);
            QVERIFY(!reporter.isConfigured());
            return;
        }
        QTRY_COMPARE(sent.size(), 1);
        // A crashed run also left its session open: it is reported as crashed.
        // The hung run quit cleanly afterwards and closed its session.
        QTRY_COMPARE(server.requests().size(), mode == u"hang" ? 1 : 2);
        LoopbackService::Request request;
        QJsonObject session;
        for (const LoopbackService::Request &r : server.requests()) {
            QCOMPARE(r.path, u"/api/7/envelope/"_qs);
            QVERIFY(r.header("X-Sentry-Auth").contains(QByteArray("sentry_key=" + kKey.toLatin1())));
            const QString itemType =
                QJsonDocument::fromJson(r.body.split('\n').value(1)).object().value(u"type"_qs).toString();
            if (itemType == u"session")
                session = eventOf(r.body);
            else
                request = r;
        }
        if (mode != u"hang") {
            QCOMPARE(session.value(u"status"_qs).toString(), u"crashed"_qs);
            QCOMPARE(session[u"attrs"_qs][u"release"_qs].toString(), u"1.2.3"_qs);
        }
        const QJsonObject event = eventOf(request.body);
        QVERIFY(!event.contains(u"user"_qs));
        QCOMPARE(event.value(u"release"_qs).toString(), u"1.2.3"_qs);
        const QJsonObject exception = event[u"exception"_qs][u"values"_qs][0].toObject();
        QCOMPARE(exception.value(u"type"_qs).toString(), type);
        if (mode != u"hang")
            QVERIFY(!exception[u"stacktrace"_qs][u"frames"_qs].toArray().isEmpty());
        const QJsonObject crumb = event[u"breadcrumbs"_qs][u"values"_qs][0].toObject();
        QCOMPARE(crumb.value(u"data"_qs).toObject(), QJsonObject({{u"lines"_qs, 3}}));
        QVERIFY(!request.body.contains("secret.txt"));
        QVERIFY(!request.body.contains("/home/"));
        QVERIFY(QDir(reports).entryList({u"*.report"_qs}, QDir::Files).isEmpty()); // sent once
    }

    // A stop of the whole process (job control, a debugger) is not a hang:
    // the watchdog stops with the main thread and reports nothing on resuming.
    void wholeProcessStopIsNoHang()
    {
        QTemporaryDir dir;
        LoopbackService server;
        QProcess child;
        child.start(QStringLiteral(HALCYRA_BINARY_ROOT "/tests/services/crashchild"),
                    {dir.path(), u"run"_qs, u"1"_qs, dsnFor(server)});
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
        QCOMPARE(child.readLine(), QByteArray("running\n"));
        QCOMPARE(::kill(pid_t(child.processId()), SIGSTOP), 0);
        QTest::qWait(1500); // three times the child's hang limit
        QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
        QVERIFY(child.waitForFinished(15000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QDir(dir.filePath(u"reports"_qs)).entryList({u"*.report"_qs}, QDir::Files), QStringList());
    }

    // Refusing closes the reporter and drops what waits; nothing goes out.
    void refusalDropsPendingReports()
    {
        QTemporaryDir dir;
        LoopbackService server;
        server.handler = [](const LoopbackService::Request &) {
            return LoopbackService::Answer{.status = 503};
        };
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        defaults.setValue(u"telemetryOptIn"_qs, true);
        QNetworkAccessManager network;
        const QString reports = dir.filePath(u"reports"_qs);
        QDir().mkpath(reports);
        QFile seeded(reports + u"/crash-1-1.report"_qs);
        QVERIFY(seeded.open(QIODevice::WriteOnly));
        seeded.write("halcyra-report 1\nkind=crash\ntime=1\nsignal=11\n"
                     "context={\"release\":\"1\",\"user\":{\"id\":\"someone\"}}\n");
        seeded.close();
        CrashReporter reporter(appSettings, network, {reports, u"1"_qs});
        reporter.startIfOptedIn(dsnFor(server));
        QTRY_COMPARE(server.requests().size(), 1); // refused by the server: kept for later
        QVERIFY(!server.requests().first().body.contains("someone"));
        QCOMPARE(reporter.pendingReports().size(), 1);
        defaults.setValue(u"telemetryOptIn"_qs, false);
        reporter.configure(dsnFor(server));
        QVERIFY(!reporter.isConfigured());
        QVERIFY(reporter.pendingReports().isEmpty());
        reporter.configure(dsnFor(server));
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 1);
    }

    // A report goes to the ingest address only: a redirect to another origin
    // is not followed, and an answer without end is cut off; either way the
    // report stays for the next start.
    void uploadStaysAtItsOrigin_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("redirect elsewhere") << false;
        QTest::newRow("endless answer") << true;
    }
    void uploadStaysAtItsOrigin()
    {
        QFETCH(bool, endless);
        QTemporaryDir dir;
        LoopbackService server;
        LoopbackService elsewhere;
        server.handler = [&](const LoopbackService::Request &r) {
            if (endless)
                return LoopbackService::Answer{.status = 200, .body = "{", .endless = true};
            return LoopbackService::Answer{
                .status = 307, .body = "", .headers = {{"Location", elsewhere.url(r.path).toLatin1()}}};
        };
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        defaults.setValue(u"telemetryOptIn"_qs, true);
        QNetworkAccessManager network;
        const QString reports = dir.filePath(u"reports"_qs);
        QDir().mkpath(reports);
        QFile seeded(reports + u"/crash-1-1.report"_qs);
        QVERIFY(seeded.open(QIODevice::WriteOnly));
        seeded.write("halcyra-report 1\nkind=crash\ntime=1\nsignal=11\ncontext={\"release\":\"1\"}\n");
        seeded.close();
        CrashReporter reporter(appSettings, network, {reports, u"1"_qs});
        static QStringList warnings;
        warnings.clear();
        const auto previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                // The reporter's own warnings: Qt's network code may add its own.
                if (type == QtWarningMsg && qstrcmp(context.category, "halcyra.CrashReporter") == 0)
                    warnings.append(message);
            });
        reporter.startIfOptedIn(dsnFor(server));
        QTRY_COMPARE(server.requests().size(), 1);
        if (endless)
            QTRY_COMPARE(
                warnings,
                QStringList{
                    u"Crash report not confirmed (the answer is larger than 64 KB); kept for the next start"_qs});
        else
            QTest::qWait(300);
        qInstallMessageHandler(previous);
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(reporter.pendingReports().size(), 1);
    }

    void configureStartsOnce()
    {
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        QNetworkAccessManager network;
        CrashReporter reporter(appSettings, network, {dir.filePath(u"r"_qs), u"1"_qs});
        const QString dsn = u"https://"_qs + kKey + u"@crash.invalid/42"_qs;
        reporter.startIfOptedIn(dsn);
        QVERIFY(!reporter.isConfigured());
        reporter.configure(dsn); // still opted out: nothing
        QVERIFY(!reporter.isConfigured());
        defaults.setValue(u"telemetryOptIn"_qs, true);
        reporter.configure(dsn);
        reporter.configure(dsn);
        QVERIFY(reporter.isConfigured());
        CrashReporter other(appSettings, network, {dir.filePath(u"r2"_qs), u"1"_qs});
        other.configure(u"https://not-a-dsn.invalid"_qs); // an unusable DSN leaves it off
        QVERIFY(!other.isConfigured());
    }

    void breadcrumbScrub_data()
    {
        QTest::addColumn<std::optional<QVariantMap>>("data");
        QTest::addColumn<std::optional<QVariantMap>>("kept");
        const QVariantMap x{{u"x"_qs, 1}};
        QTest::newRow("path, filename and more")
            << std::optional(QVariantMap{{u"path"_qs, u"/a"_qs}, {u"filename"_qs, u"a"_qs}, {u"x"_qs, 1}})
            << std::optional(x);
        QTest::newRow("only those two")
            << std::optional(QVariantMap{{u"path"_qs, u"/a"_qs}, {u"filename"_qs, u"a"_qs}})
            << std::optional(QVariantMap());
        QTest::newRow("no data") << std::optional<QVariantMap>() << std::optional<QVariantMap>();
    }
    void breadcrumbScrub()
    {
        QFETCH(std::optional<QVariantMap>, data);
        QFETCH(std::optional<QVariantMap>, kept);
        QCOMPARE(CrashReporter::beforeBreadcrumb({{}, u"c"_qs, u"m"_qs, data}).data, kept);
    }
};

QTEST_GUILESS_MAIN(TstCrashReporter)
#include "tst_crashreporter.moc"
