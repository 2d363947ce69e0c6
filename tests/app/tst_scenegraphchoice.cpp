#include "app/scenegraphchoice.h"
#include "platform/graphicsrenderer.h"

#include <QTest>

using namespace halcyra;

class TstSceneGraphChoice : public QObject
{
    Q_OBJECT

private slots:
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
        const app::SceneGraphChoice choice = app::chooseSceneGraph(env, [&]() -> std::optional<QString> {
            rendererAsked = true;
            return contextMade ? std::optional<QString>(renderer) : std::nullopt;
        });
        QCOMPARE(choice.software, software);
        QCOMPARE(rendererAsked, asked);
        QVERIFY(!choice.reason.isEmpty());
        if (asked && contextMade)
            QVERIFY2(choice.reason.contains(renderer), qPrintable(choice.reason));
    }
};

QTEST_GUILESS_MAIN(TstSceneGraphChoice)
#include "tst_scenegraphchoice.moc"
