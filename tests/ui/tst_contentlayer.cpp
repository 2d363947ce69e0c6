// The opened panel's content on the OpenGL scene graph (Mesa's software
// rasteriser on a private X server): it is cached in a texture while the
// header's attention dot throbs, and drawn straight to the window while
// nothing in the header moves, where every frame is one in which the
// content itself changed (a chat's spinner) and a texture would only add
// a pass of its own. Once the opened outline stands still, the texture
// holds the panel's black behind the rows and is drawn opaque.
#include "openglmain.h"
#include "rootviewrig.h"
#include "sessions.h"
#include "ui/notch/beatclocks.h"
#include "ui/notch/notchshapeitem.h"

#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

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

    // Through OpenGL the heatmap's cells and glows are rectangles of one
    // texture made once; at moments with dark, lit and glowing cells among
    // them it shows the picture the software scene graph shows, over the
    // panel's colour, every pixel within 2 of 255 on each channel.
    void heatmapShowsTheSoftwarePicture()
    {
        QQuickView window;
        const QColor background(20, 20, 24);
        window.setColor(background);
        window.resize(60, 40);
        window.engine()->addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(window.engine());
        component.setData(
            "import QtQuick\nimport Halcyra.Notch\nActivityHeatmap { x: 4; y: 4; intensity: 0.75 }",
            QUrl(u"qrc:/heatmapgl.qml"_s));
        std::unique_ptr<QQuickItem> heatmap(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(heatmap, qPrintable(component.errorString()));
        heatmap->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *clock = heatmap->property("clock").value<HeatmapClock *>();
        QVERIFY(clock && clock->isRunning());

        bool dark = false, lit = false, glowing = false;
        for (const double t : {1.7e12, 1.7e12 + 450, 1.7e12 + 1230, 1.7e12 + 2890, 1.7e12 + 5010}) {
            // No beat runs between the moment set and the frame grabbed.
            clock->showAt(t);
            const QImage shot = window.grabWindow();
            std::array<float, HeatmapClock::kCells> brightness{};
            for (int i = 0; i < HeatmapClock::kCells; ++i) {
                const float b = clock->brightness(i);
                brightness.at(size_t(i)) = b;
                dark |= b <= 0.1f;
                lit |= b > 0.1f && b <= 0.3f;
                glowing |= b > 0.3f;
            }
            QImage expected(34, 23, QImage::Format_ARGB32_Premultiplied);
            expected.fill(background);
            QPainter(&expected).drawImage(0, 0, HeatmapGrid::picture(brightness, 1));
            const QImage drawn = shot.copy(4, 4, 34, 23).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            int worst = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            }
            const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
            if (worst > 2 || (!dir.isEmpty() && t == 1.7e12 + 5010)) {
                const QString folder = dir.isEmpty() ? QDir::tempPath() : dir;
                drawn.scaled(340, 230).save(folder + u"/heatmap-opengl-drawn.png"_s);
                expected.scaled(340, 230).save(folder + u"/heatmap-opengl-expected.png"_s);
            }
            QVERIFY2(worst <= 2, qPrintable(u"%1 apart at %2"_s.arg(worst).arg(qint64(t))));
        }
        QVERIFY(dark && lit && glowing);
    }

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

    // As the closed notch comes to rest, a sample of what a card draws is
    // drawn for a few frames outside the window's area, so that the first
    // card's materials are made before it comes; then it goes, and nothing
    // of it stays to tick.
    void cardSampleDrawnOnceOutOfSight()
    {
        auto *sample = root()->findChild<QQuickItem *>(u"firstUseSample"_s);
        QVERIFY(sample);
        const QPointF at = sample->mapToScene(QPointF(0, 0));
        QVERIFY(at.x() + 320 < 0 && at.y() < 0);
        QTRY_VERIFY(root()->property("firstUseFrames").toInt() >= 3);
        QTRY_VERIFY(!sample->property("active").toBool());
        QVERIFY(root()->property("firstUseSampled").toBool());
    }

    // Under the content's opaque texture the outline's inside is not drawn
    // as well; the panel looks the same as with the inside drawn whole, over
    // a background that a gap would show (the attention dot's corner, which
    // throbs, aside).
    void insideUnderTheOpaqueContentIsDrawnOnce()
    {
        closeRootView();
        const QColor background(200, 210, 230);
        showRootView(background);
        const QList<model::SessionState> sessions{session(u"s0"_s, u"input"_s, 0),
                                                  session(u"s1"_s, u"idle"_s, 1)};
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        QQuickItem *content = nullptr;
        QTRY_VERIFY((content = root()->findChild<QQuickItem *>(u"panelContent"_s)) && content->isVisible());
        QTRY_COMPARE(root()->property("contentOpaque").toBool(), true);
        QTRY_VERIFY(content->childItems().size() > 1 && content->childItems().constLast()->opacity() == 1 &&
                    content->childItems().constLast()->scale() == 1); // its entrance
        auto *outline = root()->findChild<NotchShapeItem *>(u"outline"_s);
        QVERIFY(outline);
        // The outline may spring once more as the rows come in; the hole
        // follows the content once it stands still again.
        QTRY_COMPARE(root()->property("contentOpaque").toBool(), true);
        QTRY_COMPARE(outline->covered(),
                     content->mapRectToItem(outline, QRectF(0, 0, content->width(), content->height())));

        const QImage once = view->grabWindow().convertToFormat(QImage::Format_RGB32);
        outline->setCovered(QRectF());
        const QImage whole = view->grabWindow().convertToFormat(QImage::Format_RGB32);
        // The attention dot and its glows, left in the opened header.
        const QRect dot(outline->mapToScene(QPointF(0, 0)).toPoint(), QSize(160, 70));
        int differing = 0;
        for (int y = 0; y < once.height(); ++y) {
            for (int x = 0; x < once.width(); ++x) {
                if (!dot.contains(x, y) && once.pixel(x, y) != whole.pixel(x, y))
                    ++differing;
            }
        }
        if (differing > 0) {
            once.save(QDir::temp().filePath(u"inside-drawn-once.png"_s));
            whole.save(QDir::temp().filePath(u"inside-drawn-whole.png"_s));
        }
        QCOMPARE(differing, 0);
    }

    // The outline's shadow is blurred once into the outline's own pieces. At
    // rest it draws what Qt's drop shadow over the outline's layer drew
    // (radius 6, 13 samples, 0.7 of black); at the fractions of a pixel a
    // spring passes (where that layer itself was drawn a fraction off), what
    // one picture of the whole outline with its shadow draws. Each after a
    // change from another size and other radii, as at every frame of an open.
    void outlineShadowDrawsWhatOneBlurDraws_data()
    {
        QTest::addColumn<QRectF>("geometry");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<bool>("againstDropShadow");
        QTest::newRow("closed, under the pointer") << QRectF(250, 12, 200, 32) << 6.0 << 14.0 << true;
        QTest::newRow("opened") << QRectF(70, 12, 560, 380) << 19.0 << 24.0 << true;
        QTest::newRow("small") << QRectF(300, 12, 40, 22) << 6.0 << 14.0 << true;
        QTest::newRow("mid-spring") << QRectF(183.3, 12.4, 333.45, 217.6) << 12.3 << 19.7 << false;
        QTest::newRow("no straight parts") << QRectF(300.5, 12, 38.7, 21.2) << 6.0 << 14.0 << false;
        // its picture 103 by 64, made a texture a row taller
        QTest::newRow("a picture 64 high") << QRectF(150, 12, 300, 200) << 16.0 << 23.0 << false;
    }
    void outlineShadowDrawsWhatOneBlurDraws()
    {
        QFETCH(QRectF, geometry);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(bool, againstDropShadow);
        const QColor background(200, 210, 230);
        QQuickView window;
        window.setColor(background);
        window.resize(700, 420);
        QQmlComponent component(window.engine());
        component.setData(R"(
            import QtQuick
            import Qt5Compat.GraphicalEffects
            import Halcyra.Notch
            Item {
                property bool baked: false
                NotchShape {
                    objectName: "layered"; visible: !parent.baked
                    x: 40.25; y: 3; width: 120; height: 50
                    layer.enabled: true
                    layer.effect: DropShadow { radius: 6; samples: 13; color: Qt.rgba(0, 0, 0, 0.7); cached: true }
                }
                NotchShape {
                    objectName: "baked"; visible: parent.baked; shadowed: true
                    x: 40.25; y: 3; width: 120; height: 50
                }
            })",
                          QUrl(u"qrc:/outline-shadow.qml"_s));
        std::unique_ptr<QQuickItem> scene(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(scene, qPrintable(component.errorString()));
        scene->setParentItem(window.contentItem());
        int frames = 0;
        connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(frames > 0);

        QImage shots[2];
        for (const bool baked : {false, true}) {
            scene->setProperty("baked", baked);
            auto *outline = scene->findChild<QQuickItem *>(baked ? u"baked"_s : u"layered"_s);
            QVERIFY(outline);
            const int before = frames;
            QTRY_VERIFY(frames > before); // drawn once at the first size
            outline->setPosition(geometry.topLeft());
            outline->setSize(geometry.size());
            outline->setProperty("topRadius", top);
            outline->setProperty("bottomRadius", bottom);
            shots[baked] = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        }
        if (!againstDropShadow) {
            // One picture of the whole outline and its shadow, nothing left out.
            const NotchShapeItem::Shadow shadow = NotchShapeItem::shadowAt(1);
            const QPointF origin(geometry.x() - std::floor(geometry.x()),
                                 geometry.y() - std::floor(geometry.y()));
            NotchShapeItem::Cut whole = NotchShapeItem::cut(geometry.size(), top, bottom, origin, shadow);
            whole.x.stretch = whole.y.stretch = 0;
            shots[0] = QImage(shots[1].size(), QImage::Format_RGB32);
            shots[0].fill(background);
            QPainter painter(&shots[0]);
            painter.drawImage(
                QPoint(int(std::floor(geometry.x())) - shadow.reach,
                       int(std::floor(geometry.y())) - shadow.reach),
                NotchShapeItem::picture(whole, geometry.size(), top, bottom, Qt::black, shadow));
        }
        int worst = 0;
        QPoint at;
        for (int y = 0; y < shots[0].height(); ++y) {
            for (int x = 0; x < shots[0].width(); ++x) {
                const QRgb a = shots[0].pixel(x, y), b = shots[1].pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        }
        // The drop shadow's passes round on the way.
        const int allowed = againstDropShadow ? 4 : 2;
        const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
        if (!dir.isEmpty() || worst > allowed) {
            const QString name =
                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
            const QString folder = dir.isEmpty() ? QDir::tempPath() : dir;
            shots[0].save(folder + u"/outline-shadow-expected-"_s + name + u".png"_s);
            shots[1].save(folder + u"/outline-shadow-drawn-"_s + name + u".png"_s);
        }
        if (worst > allowed)
            QFAIL(qPrintable(u"the shadow differs by %1 at (%2, %3)"_s.arg(worst).arg(at.x()).arg(at.y())));
    }
};

int main(int argc, char *argv[])
{
    return halcyra::testing::execOnPrivateOpenGL<TestContentLayer>(argc, argv);
}

#include "tst_contentlayer.moc"
