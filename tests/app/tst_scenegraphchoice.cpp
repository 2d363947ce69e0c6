#include "app/scenegraphchoice.h"
#include "platform/graphicsrenderer.h"
#include "platform/rendererquestion.h"
#include "privatedesktop.h"
#include "trywait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using namespace std::chrono_literals;

namespace {

// A stand-in for the child that asks the driver: a shell script that counts
// its runs in a file beside it and does what `body` says.
QString fakeChild(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\necho run >> \"" + QFile::encodeName(path) + ".runs\"\n" + body + "\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

// This process's peak resident memory.
qint64 peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

int runsOf(const QString &child)
{
    QFile runs(child + QStringLiteral(".runs"));
    return runs.open(QIODevice::ReadOnly) ? int(runs.readAll().count('\n')) : 0;
}

} // namespace

class TstSceneGraphChoice : public QObject
{
    Q_OBJECT

private slots:
    // The real question on a private X server, as a first launch asks it:
    // answered, and nothing written under the cache folder (the driver's
    // shader cache stays off for the child).
    void theRealQuestionWritesNoShaderCache()
    {
        testing::PrivateDesktop desktop;
        START_PRIVATE_DESKTOP(desktop, {.size = {800, 600}, .windowManager = false, .compositor = false});
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(cache));
        const QByteArray savedDisplay = qgetenv("DISPLAY"), savedCache = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", savedDisplay);
            qputenv("XDG_CACHE_HOME", savedCache);
        });
        qputenv("DISPLAY", desktop.displayName().toUtf8());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

        const platform::RendererQuestion question{
            QStringLiteral(HALCYRA_BINARY_ROOT "/src/app/halcyra-renderer-question"),
            {QStringLiteral("-platform"), QStringLiteral("xcb")},
            dir.filePath(QStringLiteral("state/graphics-renderer.json")),
            QStringLiteral("platform=xcb"),
            std::chrono::milliseconds(testing::scaledWaitMs(60000))};
        platform::RendererAsker asker(question);
        std::optional<platform::RendererAnswer> answer;
        QObject::connect(&asker, &platform::RendererAsker::answered, &asker,
                         [&](const platform::RendererAnswer &a) { answer = a; });
        asker.start();
        QTRY_VERIFY_WITH_TIMEOUT(answer, 60000);
        QVERIFY2(answer->failure.isEmpty(), qPrintable(answer->failure));
        QVERIFY(answer->renderer);
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // What the OpenGL driver's renderer name says about who shades the pixels.
    void cpuRenderers_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("onTheCpu");
        QTest::newRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QStringLiteral("softpipe") << true;
        QTest::newRow("old swrast") << QStringLiteral("Software Rasterizer") << true;
        QTest::newRow("OpenSWR") << QStringLiteral("SWR (LLVM 11.0.1, 256 bits)") << true;
        QTest::newRow("Intel") << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("AMD") << QStringLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)") << false;
        QTest::newRow("NVIDIA") << QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2") << false;
        QTest::newRow("virgl") << QStringLiteral("virgl (Mesa Intel(R) Xe Graphics)") << false;
    }
    void cpuRenderers()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, onTheCpu);
        QCOMPARE(platform::drawsOnTheCpu(renderer), onTheCpu);
    }

    // A scene graph the environment names is kept without asking the driver;
    // otherwise the driver's renderer decides.
    void choice_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("contextMade");
        QTest::addColumn<bool>("software");
        QTest::addColumn<bool>("asked");
        const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
        const QString gpu = QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
        QTest::newRow("llvmpipe") << QStringList() << llvmpipe << true << true << true;
        QTest::newRow("a GPU") << QStringList() << gpu << true << false << true;
        QTest::newRow("no context") << QStringList() << QString() << false << true << true;
        // The child hung, crashed or said nothing readable: what draws everywhere.
        QTest::newRow("the question failed")
            << QStringList() << QStringLiteral("failed") << false << true << true;
        QTest::newRow("QT_QUICK_BACKEND=software on a GPU")
            << QStringList{QStringLiteral("QT_QUICK_BACKEND=software")} << gpu << true << false << false;
        QTest::newRow("QSG_RHI_BACKEND=opengl on llvmpipe")
            << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << llvmpipe << true << false << false;
        QTest::newRow("QMLSCENE_DEVICE=softwarecontext")
            << QStringList{QStringLiteral("QMLSCENE_DEVICE=softwarecontext")} << llvmpipe << true << false
            << false;
        QTest::newRow("QT_QUICK_BACKEND set empty")
            << QStringList{QStringLiteral("QT_QUICK_BACKEND=")} << llvmpipe << true << true << true;
    }
    void choice()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, renderer);
        QFETCH(bool, contextMade);
        QFETCH(bool, software);
        QFETCH(bool, asked);
        QProcessEnvironment env;
        for (const QString &entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        bool rendererAsked = false;
        const app::SceneGraphChoice choice = app::chooseSceneGraph(env, [&]() -> platform::RendererAnswer {
            rendererAsked = true;
            if (renderer == u"failed")
                return {std::nullopt, QStringLiteral("no answer within 5000 ms"), false};
            return {contextMade ? std::optional<QString>(renderer) : std::nullopt, {}, false};
        });
        QCOMPARE(choice.software, software);
        QCOMPARE(rendererAsked, asked);
        QVERIFY(!choice.reason.isEmpty());
        if (asked && contextMade)
            QVERIFY2(choice.reason.contains(renderer), qPrintable(choice.reason));
    }

    // The child's answer is kept and used again while the launch environment
    // and the driver's files are as they were; another environment, or the
    // driver replaced or upgraded, asks again.
    void keptAnswerFollowsTheDriver()
    {
        QTemporaryDir dir;
        const QString driver = dir.filePath(QStringLiteral("fake_dri.so"));
        QFile(driver).open(QIODevice::WriteOnly);
        const QString child = fakeChild(
            dir, QStringLiteral("child"),
            R"x(echo "some log line on the way"; echo '{"renderer":"llvmpipe (LLVM 15.0.6, 256 bits)","driverFiles":[")x" +
                QFile::encodeName(driver) + R"x("]}')x");
        platform::RendererQuestion question{child,
                                            {},
                                            dir.filePath(QStringLiteral("state/graphics-renderer.json")),
                                            QStringLiteral("platform=xcb\nDISPLAY=:0"),
                                            20s};
        const auto ask = [&] { return platform::askRenderer(question); };

        platform::RendererAnswer answer = ask();
        QCOMPARE(answer.renderer, std::optional(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)")));
        QVERIFY(answer.failure.isEmpty());
        QVERIFY(!answer.kept);
        QCOMPARE(runsOf(child), 1);
        answer = ask(); // a later launch: not asked
        QVERIFY(answer.kept);
        QCOMPARE(answer.renderer, std::optional(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)")));
        QCOMPARE(runsOf(child), 1);

        question.environmentKey = QStringLiteral("platform=xcb\nDISPLAY=:1"); // another display
        QVERIFY(!ask().kept);
        QCOMPARE(runsOf(child), 2);
        QVERIFY(ask().kept);
        question.environmentKey = QStringLiteral("platform=xcb\nDISPLAY=:0"); // both kept
        QVERIFY(ask().kept);
        QCOMPARE(runsOf(child), 2);

        // The driver upgraded in place (another size) or replaced (another file).
        {
            QFile file(driver);
            QVERIFY(file.open(QIODevice::Append));
            file.write("a newer version");
        }
        QVERIFY(!ask().kept);
        QCOMPARE(runsOf(child), 3);
        QVERIFY(ask().kept);
        QVERIFY(QFile::remove(driver));
        QVERIFY(QFile(driver).open(QIODevice::WriteOnly));
        QVERIFY(!ask().kept);
        QCOMPARE(runsOf(child), 4);

        // The kept answers unreadable: asked again, and kept anew.
        {
            QFile file(question.cacheFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"answers\": [");
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("kept renderer answers are unreadable")));
        QVERIFY(!ask().kept);
        QVERIFY(ask().kept);
        QCOMPARE(runsOf(child), 5);
    }

    // A launch without a kept answer never waits for the child: it draws with
    // the software scene graph while the child answers in the background, and
    // the next launch uses that answer. The child here answers only once the
    // test lets it, long after the first launch has chosen.
    void firstLaunchDoesNotWait()
    {
        QTemporaryDir dir;
        const QString driver = dir.filePath(QStringLiteral("gpu_dri.so"));
        QFile(driver).open(QIODevice::WriteOnly);
        const QString go = dir.filePath(QStringLiteral("go"));
        const QString child = fakeChild(
            dir, QStringLiteral("child"),
            "while [ ! -e '" + QFile::encodeName(go) +
                R"x(' ]; do sleep 0.05; done; echo '{"renderer":"Mesa Intel(R) UHD Graphics 620 (KBL GT2)","driverFiles":[")x" +
                QFile::encodeName(driver) + R"x("]}')x");
        const platform::RendererQuestion question{
            child,
            {},
            dir.filePath(QStringLiteral("state/graphics-renderer.json")),
            QStringLiteral("platform=xcb\nDISPLAY=:0"),
            60s};
        QObject launch;
        std::function<void()> afterFirstFrame;
        const app::SceneGraphChoice first =
            app::chooseSceneGraphWithoutWaiting(QProcessEnvironment(), question, &launch,
                                                [&](std::function<void()> task) { afterFirstFrame = task; });
        QVERIFY(first.software);
        QVERIFY2(first.reason.contains(QStringLiteral("not known yet")), qPrintable(first.reason));
        QVERIFY(afterFirstFrame); // the child waits for the first frame, not the frame for it
        QCOMPARE(runsOf(child), 0);
        afterFirstFrame();
        QTRY_COMPARE(runsOf(child), 1); // asking, while this launch goes on
        QVERIFY(!QFile::exists(question.cacheFile));

        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(question.cacheFile), 30000);
        QTRY_VERIFY(launch.findChildren<platform::RendererAsker *>().isEmpty()); // gone once answered

        const app::SceneGraphChoice next =
            app::chooseSceneGraphWithoutWaiting(QProcessEnvironment(), question, &launch);
        QVERIFY(!next.software);
        QVERIFY2(next.reason.contains(QStringLiteral("as a launch before was told")),
                 qPrintable(next.reason));
        QCOMPARE(runsOf(child), 1);
    }

    // A child that hangs, fails, crashes or answers nonsense is a failed
    // question: logged, the software scene graph chosen, nothing kept (the
    // next launch asks again). A hanging child is killed at the timeout; the
    // other rows give a slow machine all the time it needs to start the child.
    void failedQuestionFallsBack_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("hangs") << QByteArray("echo $$ > \"$0.pid\"; exec sleep 60")
                               << QStringLiteral("no answer within 300 ms") << 300;
        QTest::newRow("fails") << QByteArray("echo 'cannot open display' >&2; exit 1")
                               << QStringLiteral("ended with code 1; it wrote: cannot open display") << 60000;
        QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << QStringLiteral("crashed") << 60000;
        QTest::newRow("nonsense") << QByteArray("echo 'llvmpipe'") << QStringLiteral("cannot be read")
                                  << 60000;
        QTest::newRow("not there") << QByteArray() << QStringLiteral("could not start") << 60000;
        // A child that floods an output is ended at the bound; what it wrote
        // past it is never read (the app's memory stays as it was).
        QTest::newRow("floods its output")
            << QByteArray("head -c 100000000 /dev/zero")
            << QStringLiteral("wrote more than 65536 bytes on its standard output") << 60000;
        QTest::newRow("floods its errors")
            << QByteArray("head -c 100000000 /dev/zero >&2")
            << QStringLiteral("wrote more than 65536 bytes on its standard error") << 60000;
    }
    void failedQuestionFallsBack()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(int, timeoutMs);
        QTemporaryDir dir;
        const QString child = body.isEmpty() ? dir.filePath(QStringLiteral("missing"))
                                             : fakeChild(dir, QStringLiteral("child"), body);
        const platform::RendererQuestion question{child,
                                                  {},
                                                  dir.filePath(QStringLiteral("graphics-renderer.json")),
                                                  QStringLiteral("platform=xcb"),
                                                  std::chrono::milliseconds(timeoutMs)};
        const qint64 peakBefore = peakMemoryKb();
        for (int launch = 1; launch <= 2; ++launch) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("renderer question failed: .*") +
                                                    QRegularExpression::escape(failure)));
            const platform::RendererAnswer answer = platform::askRenderer(question);
            QVERIFY2(answer.failure.contains(failure), qPrintable(answer.failure));
            QCOMPARE(answer.renderer, std::nullopt);
            QVERIFY(!answer.kept);
            if (!body.isEmpty())
                QCOMPARE(runsOf(child), launch); // nothing kept: asked again
            const app::SceneGraphChoice choice =
                app::chooseSceneGraph(QProcessEnvironment(), [&] { return answer; });
            QVERIFY(choice.software);
            QVERIFY2(choice.reason.contains(failure), qPrintable(choice.reason));
        }
        QVERIFY(!QFile::exists(question.cacheFile));
        QVERIFY2(
            peakMemoryKb() - peakBefore < 32 * 1024,
            qPrintable(QStringLiteral("the peak memory grew by %1 kB").arg(peakMemoryKb() - peakBefore)));
        // The hanging child was killed and reaped, not left behind.
        if (QFile pidFile(child + QStringLiteral(".pid")); pidFile.open(QIODevice::ReadOnly))
            QVERIFY(
                !QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pidFile.readAll().trimmed())));
    }

    // The launch environment's key: the variables that pick the driver, and
    // the GPUs (their connectors are not GPUs).
    void environmentKey()
    {
        QTemporaryDir drm;
        const auto card = [&](const QString &name, const QByteArray &vendor) {
            QDir().mkpath(drm.filePath(name + QStringLiteral("/device")));
            QFile file(drm.filePath(name + QStringLiteral("/device/vendor")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(vendor + '\n');
        };
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        const QString bare = platform::rendererEnvironmentKey(env, QStringLiteral("xcb"), drm.path());
        QVERIFY2(bare.contains(QStringLiteral("DISPLAY=:0")), qPrintable(bare));
        QVERIFY(!bare.contains(QStringLiteral("HOME")));
        QCOMPARE(platform::rendererEnvironmentKey(env, QStringLiteral("xcb"), drm.path()), bare);
        QVERIFY(platform::rendererEnvironmentKey(env, QStringLiteral("wayland"), drm.path()) != bare);

        card(QStringLiteral("card0-HDMI-A-1"), "0x0000");
        QCOMPARE(platform::rendererEnvironmentKey(env, QStringLiteral("xcb"), drm.path()), bare);
        card(QStringLiteral("card0"), "0x8086");
        const QString withGpu = platform::rendererEnvironmentKey(env, QStringLiteral("xcb"), drm.path());
        QVERIFY2(withGpu.contains(QStringLiteral("card0=0x8086")), qPrintable(withGpu));

        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        QVERIFY(platform::rendererEnvironmentKey(env, QStringLiteral("xcb"), drm.path()) != withGpu);
    }
};

QTEST_GUILESS_MAIN(TstSceneGraphChoice)
#include "tst_scenegraphchoice.moc"
