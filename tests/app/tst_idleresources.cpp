// What the app hands back once every session has gone (app::releaseIdleResources).
#include "app/idleresources.h"
#include "chat/documentcache.h"

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

using namespace halcyra;

class TestIdleResources : public QObject
{
    Q_OBJECT

private slots:
    // The objects the chat's views left to the JavaScript engine go with the
    // release, not at some later collection; the parsed Markdown goes too.
    void releaseCollectsWhatNoViewHolds()
    {
        QQuickView view;
        auto *dropped = new QObject;
        QJSEngine::setObjectOwnership(dropped, QJSEngine::JavaScriptOwnership);
        QPointer<QObject> watch(dropped);
        view.engine()->newQObject(dropped); // wrapped, then held by nothing
        chat::markdown::DocumentCache::shared().document(QStringLiteral("**parsed**"));
        QVERIFY(chat::markdown::DocumentCache::shared().size() > 0);

        app::releaseIdleResources();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(watch.isNull());
        QCOMPARE(chat::markdown::DocumentCache::shared().size(), 0);
    }
};

QTEST_MAIN(TestIdleResources)
#include "tst_idleresources.moc"
