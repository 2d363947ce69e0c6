#pragma once

#include "app/cardsample.h"
#include "app/presentercards.h"
#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "approvals/cardmeasurement.h"
#include "approvals/heldrequestsound.h"
#include "approvals/hotkeymonitor.h"
#include "approvals/keyrouter.h"
#include "approvals/qml/approvalqueueviewmodel.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "chat/qml/chatscreenhost.h"
#include "chat/qml/sessionchatservices.h"
#include "platform/activationpolicymanager.h"
#include "platform/appsettings.h"
#include "platform/keymonitor.h"
#include "platform/soundplayer.h"
#include "ui/notch/beforeframe.h"
#include "ui/notch/idlerelease.h"
#include "ui/notch/notchrootcontroller.h"
#include "ui/notch/sessionlistcontroller.h"
#include "ui/panel/panelnavigator.h"
#include "ui/panel/panelviews.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace halcyra::services {
class AuthService;
struct AuthPhase;
} // namespace halcyra::services

class QWindow;

namespace halcyra::ui::panel {
class NotchViewModel;
}

namespace halcyra::app {

struct PanelPresence;
class SessionRuntime;

// The panel's content as the application assembles it: the root view's
// controller and session list, the approval presenter and its two views, the
// keyboard (one key router for the whole application, the hotkey monitor),
// and the small adapters that let them reach the notch view model of the
// moment, the session monitor, the terminal integration and the activation
// holds. Built once; the panel window may be rebuilt under it (a screen
// change): it works on the view model it was last attached to.
class NotchRootAssembly final : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        platform::Clock &clock;
        SessionRuntime &runtime;
        // The activation holds and the panel of the moment, the activity shown closed.
        PanelPresence &presence;
        // The stored choices (the sound played for a newly held request).
        platform::AppSettings &settings;
    };

    explicit NotchRootAssembly(Environment env, QObject *parent = nullptr);
    ~NotchRootAssembly() override;

    // What the panel's root item is given besides its view model.
    QVariantMap rootProperties();

    // The panel (re)appeared with this view model: follow its status and, on
    // the first call, start the session services.
    void attach(ui::panel::NotchViewModel *viewModel);
    // Routes this application's key presses (an event filter on the app)
    // and starts the desktop key monitor for the hotkeys.
    void startHotkeys(std::unique_ptr<platform::KeyMonitor> desktopKeys);

    approvals::KeyRouter &keyRouter() { return m_router; }
    // The desktop key monitor once the hotkeys started; null before.
    platform::KeyMonitor *desktopKeys() const { return m_desktopKeys.get(); }
    // The walkthrough's policy for the cards' keys and clicks and the hotkeys; null when none runs.
    void setWalkthrough(approvals::Walkthrough *walkthrough);
    approvals::ApprovalPresenter &presenter() { return *m_presenter; }
    approvals::CardKeys &cardKeys() { return *m_cardKeys; }
    ui::notch::NotchRootController &controller() { return *m_controller; }
    // The closed notch shows the account's sign-in as it goes.
    void followSignIn(const services::AuthService &auth);
    static ui::notch::NotchRootController::SignInIndicator signInIndicator(const services::AuthPhase &phase);
    ui::notch::SessionListController &sessionList() { return *m_sessionList; }
    // The one navigation every view is given, and the views of the content kinds.
    ui::panel::PanelNavigator &navigation() { return m_navigation; }
    ui::panel::PanelViews &views() { return m_views; }

private:
    // The chat on the panel has the keyboard in its input, with a draft.
    bool chatDraftInFocus() const;
    class Holds;
    class Histories;
    class Focus;
    class Activity;
    class Answers;

    void sessionsChanged();
    // Shows the chat screen while the panel's content is a session's chat.
    void contentChanged(const ui::panel::NotchViewModel &viewModel);
    void showHealth(const QVariant &report);
    void logPanel(const ui::panel::NotchViewModel &viewModel);
    void logList();
    void logCard();
    void takeWaitingPublication();

    Environment m_env;
    ui::panel::PanelNavigator m_navigation;
    ui::panel::PanelViews m_views{m_navigation};
    approvals::KeyRouter m_router;
    // A publication that waits is taken before a frame is drawn.
    ui::notch::BeforeFrame m_beforeFrame{[this] { takeWaitingPublication(); }};
    std::unique_ptr<Holds> m_holds;
    std::unique_ptr<Histories> m_histories;
    std::unique_ptr<Answers> m_answers;
    approvals::TextLayoutMeasurer m_measurer;
    approvals::CardSizer m_sizer;
    std::unique_ptr<approvals::ApprovalPresenter> m_presenter;
    std::unique_ptr<approvals::CardKeys> m_cardKeys;
    std::unique_ptr<approvals::InputRequestViewModel> m_inputRequest;
    // The card view is made once with it, before the first card comes.
    std::unique_ptr<CardSample> m_cardSample;
    std::unique_ptr<approvals::ApprovalQueueViewModel> m_approvalQueue;
    std::unique_ptr<approvals::HotkeyMonitor> m_hotkeys;
    std::unique_ptr<platform::KeyGate> m_keyGate;
    std::unique_ptr<platform::KeyMonitor> m_desktopKeys;
    platform::SyntheticKeyFilter m_syntheticKeys;
    std::unique_ptr<approvals::QueueCards> m_queueCards;
    std::unique_ptr<Focus> m_focus;
    std::unique_ptr<approvals::CardGate> m_gate;
    std::unique_ptr<PresenterCards> m_cards;
    std::unique_ptr<Activity> m_activity;
    std::unique_ptr<ui::notch::NotchRootController> m_controller;
    std::unique_ptr<ui::notch::SessionListController> m_sessionList;
    std::unique_ptr<chat::SessionChatServices> m_chatServices;
    std::unique_ptr<chat::ChatScreenHost> m_chat;
    QPointer<ui::panel::NotchViewModel> m_attached;
    QMetaObject::Connection m_statusConnection;
    QMetaObject::Connection m_contentConnection;
    QMetaObject::Connection m_healthConnection;
    QString m_lastPanelLine;
    QString m_lastCardLine;
    platform::PaplaySoundPlayer m_soundPlayer;
    approvals::HeldRequestSound m_heldRequestSound;
    // Once every session has gone and the panel is closed, what they brought in goes.
    ui::notch::IdleRelease m_idleRelease;
};

} // namespace halcyra::app
