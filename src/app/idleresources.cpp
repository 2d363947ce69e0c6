#include "app/idleresources.h"

#include "chat/documentcache.h"
#include "chat/parsememory.h"
#include "platform/logging.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QWindow>

#include <malloc.h>

HALCYRA_DEFINE_LOG(lcIdle, "NotchRoot")

namespace halcyra::app {

void releaseIdleResources()
{
    chat::markdown::DocumentCache::shared().clear();
    chat::markdown::ParseMemory::release(); // the chat parses on this thread
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            quick->releaseResources();
        if (auto *view = qobject_cast<QQuickView *>(window); view && view->engine()) {
            // The chat's delegates are gone, but their JavaScript objects, and
            // the types they hold on to, wait for a collection.
            view->engine()->collectGarbage();
            view->engine()->trimComponentCache();
        }
    }
    // The views' memory is freed on this thread, after the store's own trim.
    ::malloc_trim(0);
    qCInfo(lcIdle) << "Every session has gone: caches emptied, memory handed back";
}

} // namespace halcyra::app
