// The card view made once before the first card comes: as soon as the panel
// has drawn its first frame, with a card of its own, out of sight; its card
// block made whole and laid out, then let go. Built twice: on the software
// scene graph, and (tst_cardsample_gl) on OpenGL through Mesa's software
// rasteriser on a private X server, where the sample is drawn as the panel
// draws a card.
#include "app/cardsample.h"
#include "rootviewrig.h"
#include "ui/panel/panelviews.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#ifdef HALCYRA_CARDSAMPLE_GL
#include "openglmain.h"

#include <QQmlProperty>
#include <QSGRendererInterface>
#endif

Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)

using namespace halcyra;
using namespace Qt::StringLiterals;
using ui::panel::NotchContentKind;

namespace {

// The panel's card view with the sample's card beside it, as the app sets them up.
struct Sampled
{
    QTemporaryDir settingsDir;
    platform::AppSettings settings{settingsDir.filePath(u"settings.ini"_s)};
    app::CardSample sample;
    ui::panel::PanelViews views;

    Sampled(platform::Clock &clock, ui::panel::Navigation &navigation)
        : sample(clock, settings), views(navigation)
    {
        views.add(NotchContentKind::InputRequest,
                  QUrl(u"qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml"_s));
        views.addSample(NotchContentKind::InputRequest, sample.viewModel());
    }
};

} // namespace

class TstCardSample : public QObject, halcyra::testing::RootViewRig
{
    Q_OBJECT

private slots:
    void cleanup() { closeRootView(); }

    // Made once, never shown: the sample's card is whole (its block loaded
    // as the card view loads it), laid out over two frames outside the
    // window, and gone after; the panel stays closed and no card of the
    // app's own appears.
    void cardViewMadeOnceOutOfSight()
    {
        Sampled sampled(clock, navigation);
        app::CardSample &sample = sampled.sample;
        ui::panel::PanelViews &views = sampled.views;

        showRootView(Qt::black);
        root()->setProperty("views", QVariant::fromValue(&views));
        auto *loader = root()->findChild<QQuickItem *>(u"cardViewSample"_s);
        QVERIFY(loader);
        const QRectF inWindow = loader->mapRectToScene(QRectF(0, 0, loader->width(), loader->height()));
        QVERIFY(!inWindow.intersects(QRectF(QPointF(0, 0), view->size())));
        // Ready, then let go (both may come between two looks).
        QSignalSpy readiness(loader, SIGNAL(readyChanged()));
        QTRY_VERIFY(root()->property("cardViewSampled").toBool());
        QTRY_COMPARE(readiness.size(), 2);
        QVERIFY(root()->property("cardViewSampleFrames").toInt() >= 2);
        QVERIFY(!loader->property("item").value<QObject *>());
        // Its card had its choices, as a permission's card has.
        QCOMPARE(sample.viewModel()->content(), approvals::InputRequestViewModel::Content::Options);
        QCOMPARE(root()->property("status").toInt(), 0); // still closed
        QVERIFY(navigation.calls.filter(u"open("_s).isEmpty());
    }

#ifdef HALCYRA_CARDSAMPLE_GL
    // Through OpenGL the sample is drawn as a card enters, then at rest in
    // a texture and as an opaque copy: the frames at rest come only once
    // its own card has come whole (its texts then drawn together, as an
    // entered card's are, which the driver compiles apart), whatever the
    // speed of the frames before.
    void restingFramesWaitForItsCardToEnter()
    {
        Sampled sampled(clock, navigation);
        ui::panel::PanelViews &views = sampled.views;

        showRootView(Qt::black);
        QCOMPARE(view->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        auto *loader = root()->findChild<QQuickItem *>(u"cardViewSample"_s);
        QVERIFY(loader);
        // Each frame counted as it is counted: the card as it stood then.
        struct Counted
        {
            int frames;
            bool entered;
            double opacity;
            double scale;
        };
        QList<Counted> counted;
        QQmlProperty frames(root(), u"cardViewSampleFrames"_s);
        QVERIFY(frames.connectNotifySignal(this, SLOT(noteFrame())));
        m_note = [&] {
            const auto *cardLoader = loader->findChild<QQuickItem *>(u"cardLoader"_s);
            const auto *block = cardLoader ? cardLoader->property("item").value<QQuickItem *>() : nullptr;
            counted.append({frames.read().toInt(), loader->property("entered").toBool(),
                            block ? block->opacity() : -1, block ? block->scale() : -1});
        };
        QSignalSpy readiness(loader, SIGNAL(readyChanged()));
        root()->setProperty("views", QVariant::fromValue(&views));
        QTRY_COMPARE(readiness.size(), 2);
        m_note = {};
        QCOMPARE(counted.size(), 8);
        for (const Counted &c : std::as_const(counted)) {
            // Frame n - 1 has been drawn as the count becomes n; frames 4 to
            // 7 are the ones at rest.
            const int drawn = c.frames - 1;
            if (drawn >= 4) {
                QVERIFY2(c.entered, qPrintable(u"frame %1 before its card entered"_s.arg(drawn)));
                QCOMPARE(c.opacity, 1.0);
                QCOMPARE(c.scale, 1.0);
            }
        }
        QVERIFY(!loader->property("item").value<QObject *>());
        QCOMPARE(root()->property("status").toInt(), 0); // still closed
    }

public slots:
    void noteFrame()
    {
        if (m_note)
            m_note();
    }

private:
    std::function<void()> m_note;
#endif
};

#ifdef HALCYRA_CARDSAMPLE_GL
int main(int argc, char *argv[])
{
    return halcyra::testing::execOnPrivateOpenGL<TstCardSample>(argc, argv);
}
#else
QTEST_MAIN(TstCardSample)
#endif
#include "tst_cardsample.moc"
