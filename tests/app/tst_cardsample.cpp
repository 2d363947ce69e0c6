// The card view made once before the first card comes: as soon as the panel
// has drawn its first frame, with a card of its own, out of sight; its card
// block made whole and laid out, then let go.
#include "app/cardsample.h"
#include "rootviewrig.h"
#include "ui/panel/panelviews.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)

using namespace halcyra;
using namespace Qt::StringLiterals;
using ui::panel::NotchContentKind;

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
        QTemporaryDir settingsDir;
        platform::AppSettings settings(settingsDir.filePath(u"settings.ini"_s));
        app::CardSample sample(clock, settings);
        ui::panel::PanelViews views(navigation);
        views.add(NotchContentKind::InputRequest,
                  QUrl(u"qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml"_s));
        views.addSample(NotchContentKind::InputRequest, sample.viewModel());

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
};

QTEST_MAIN(TstCardSample)
#include "tst_cardsample.moc"
