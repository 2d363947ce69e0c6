// The opened panel's content on the OpenGL scene graph (Mesa's software
// rasteriser on a private X server): it is cached in a texture while the
// header's attention dot throbs, and drawn straight to the window while
// nothing in the header moves, where every frame is one in which the
// content itself changed (a chat's spinner) and a texture would only add
// a pass of its own. Once the opened outline stands still, the texture
// holds the panel's black behind the rows and is drawn opaque.
#include "privatedesktop.h"
#include "rootviewrig.h"
#include "sessions.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace halcyra::ui::notch;
using namespace Qt::StringLiterals;
using halcyra::testing::session;

class TestContentLayer : public QObject, halcyra::testing::RootViewRig
{
    Q_OBJECT

private slots:
    void init()
    {
        showRootView(Qt::black);
        QCOMPARE(view->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    }
    void cleanup() { closeRootView(); }

    void cachedOnlyWhileTheHeaderMoves_data()
    {
        QTest::addColumn<QStringList>("phases");
        QTest::addColumn<bool>("cached");
        QTest::newRow("one working session") << QStringList{u"processing"_s} << false;
        QTest::newRow("finished and working") << QStringList{u"idle"_s, u"processing"_s} << false;
        QTest::newRow("one waiting for input") << QStringList{u"input"_s} << true;
        QTest::newRow("a question among working ones")
            << QStringList{u"processing"_s, u"approval"_s, u"processing"_s} << true;
    }
    void cachedOnlyWhileTheHeaderMoves()
    {
        QFETCH(QStringList, phases);
        QFETCH(bool, cached);
        QList<model::SessionState> sessions;
        for (qsizetype i = 0; i < phases.size(); ++i)
            sessions << session(u"s"_s + QString::number(i), phases[i], int(i));
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        QQuickItem *content = nullptr;
        QTRY_VERIFY((content = root()->findChild<QQuickItem *>(u"panelContent"_s)) && content->isVisible());
        QTRY_VERIFY(root()->findChild<QQuickItem *>(u"sessionListView"_s));
        QCOMPARE(QQmlProperty(content, u"layer.enabled"_s).read().toBool(), cached);
        // Once the outline stands at its opened size, a cached content has the
        // panel's black behind it and its texture is drawn opaque.
        auto *backdrop = content->findChild<QQuickItem *>(u"contentBackdrop"_s);
        QVERIFY(backdrop);
        QTRY_COMPARE(root()->property("settled").toBool(), true);
        QCOMPARE(backdrop->isVisible(), cached);
        // Either way the rows look the same.
        if (const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(500); // the content's entrance
            view->grabWindow().save(dir + u"/content-layer-"_s +
                                    QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                                    u".png"_s);
        }
        // Whatever it was open, a closed panel lets the texture go; the black
        // behind the content goes at once, before the outline shrinks past it.
        root()->setProperty("status", 0);
        QVERIFY(!backdrop->isVisible());
        QTRY_VERIFY(!QQmlProperty(content, u"layer.enabled"_s).read().toBool());
    }
};

int main(int argc, char *argv[])
{
    halcyra::testing::PrivateDesktop desktop;
    if (!desktop.start({QSize(1280, 800), false, false})) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    qputenv("DISPLAY", desktop.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("QSG_RHI_BACKEND", "opengl");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QGuiApplication app(argc, argv);
    TestContentLayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contentlayer.moc"
