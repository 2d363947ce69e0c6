#pragma once

// The notch root view in a window of its own over a real root controller and
// session list, its ports quiet (no cards, every history loaded): what the
// root view tests share. A test class derives from it beside QObject and
// calls `showRootView` from its init() and `closeRootView` from its cleanup().

#include "fakenavigation.h"
#include "listnavigation.h"
#include "manualclock.h"
#include "quietrootports.h"
#include "ui/notch/notchrootcontroller.h"
#include "ui/notch/sessionlistcontroller.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

namespace halcyra::testing {

struct RootViewRig
{
    ManualClock clock;
    QuietRootPorts ports;
    FakeNavigation navigation;
    // The list's own: its rows' actions are recorded, the view stays on the list.
    ListNavigation listNavigation;
    std::unique_ptr<ui::notch::NotchRootController> controller;
    std::unique_ptr<ui::notch::SessionListController> list;
    std::unique_ptr<QQuickView> view;

    QQuickItem *root() const { return view->rootObject(); }

    // A 700 × 460 window on `background`, the notch 200 × 32 and the opened
    // panel 560 × 380 (or `opened`, in a window of `window`), shown; the
    // controller has appeared.
    void showRootView(const QColor &background, QSizeF opened = {560, 380}, QSize window = {700, 460})
    {
        using namespace Qt::StringLiterals;
        controller = std::make_unique<ui::notch::NotchRootController>(
            ui::notch::NotchRootController::Ports{clock, [] {}, navigation, ports, ports, ports});
        list = std::make_unique<ui::notch::SessionListController>(listNavigation, listNavigation.actions());
        view = std::make_unique<QQuickView>();
        view->setColor(background);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties({{u"controller"_s, QVariant::fromValue(controller.get())},
                                    {u"sessionList"_s, QVariant::fromValue(list.get())},
                                    {u"notchSize"_s, QSizeF(200, 32)},
                                    {u"openedSize"_s, opened}});
        view->engine()->addImportPath(u"qrc:/qt/qml"_s); // as the panel window does
        view->setSource(QUrl(u"qrc:/qt/qml/Halcyra/Notch/qml/NotchRootView.qml"_s));
        QVERIFY2(view->status() == QQuickView::Ready, qPrintable(view->errors().value(0).toString()));
        view->resize(window);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        controller->appear();
    }
    void closeRootView()
    {
        view.reset();
        list.reset();
        controller.reset();
    }
};

} // namespace halcyra::testing
