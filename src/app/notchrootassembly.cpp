/*
 * Assembles what runs behind the notch panel: the approval cards, the approval queue, the chat and
 * the session list, joined to the session runtime and the panel window. Small nested adapters
 * expose the Environment's presence, runtime and activity objects through the approval and
 * root-controller interfaces. The constructor builds the presenter first, then the card keys, view
 * models, gate, controller and chat that hold references to it, registers the QML views and wires
 * the signals. The destructor resets them in the opposite order. Each new panel view model goes
 * through attach; startHotkeys installs the key handling at most once; every session publication
 * reaches the list, controller, queue, held-request sound and idle release through
 * sessionsChanged.
 */
#include "notchrootassembly.h"

#include "app/idleresources.h"
#include "app/panelpresence.h"
#include "app/sessionruntime.h"
#include "app/settingstoggles.h"
#include "hooks/healthmonitor.h"
#include "platform/logging.h"
#include "services/authservice.h"
#include "ui/panel/notchviewmodel.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QWindow>

HALCYRA_DEFINE_LOG(lcRoot, "NotchRoot")

using namespace Qt::StringLiterals;

namespace halcyra::app {

namespace {

// Brings the session's terminal forward; nothing when the session is unknown.
void focusSessionTerminal(SessionRuntime &runtime, const QString &sessionId)
{
    // The monitor's lookup is optional, so an unknown id does nothing.
    if (const auto session = runtime.monitor().session(sessionId))
        runtime.terminal().coordinator().focusInBackground(*session);
}

std::optional<double> visibleScreenHeight()
{
    // The available geometry leaves out the desktop's reserved areas. The card sizer gets this
    // function to bound a card's height; with no primary screen it has no bound.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().height();
    return std::nullopt;
}

bool textFieldHasFocus()
{
    const QObject *focus = QGuiApplication::focusObject();
    // The check is by class name through QObject::inherits, covering Qt Quick's single-line and
    // multi-line text items.
    return focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
}

} // namespace

// Forwards the approval side's keyboard and activation requests to the panel presence. It holds a
// reference to the assembly's own m_env, so it lives no longer than the data it uses.
class NotchRootAssembly::Holds final : public approvals::ActivationHolds
{
public:
    explicit Holds(Environment &env) : m_env(env) {}
    void acquire(const QString &requestor) override { m_env.presence.activation.acquire(requestor); }
    void release(const QString &requestor) override { m_env.presence.activation.release(requestor); }
    void activateApplication() override { m_env.presence.target.takeKeyboard(); }
    void keyboardArrived() override { m_env.presence.target.keyboardArrived(); }
    bool giveKeyboardBack() override { return m_env.presence.target.giveKeyboardBack(); }
    void keepKeyboard(bool keep) override { m_env.presence.target.keepKeyboard(keep); }
    void gateKeys(bool cardKeys, quint32 keepKeycode) override
    {
        m_env.presence.target.gateKeys(cardKeys, keepKeycode);
    }
    void ungateKeys() override { m_env.presence.target.ungateKeys(); }
    bool hasKeyboard() const override
    {
        const QWindow *panel = m_env.presence.target.panel();
        // The panel counts as holding the keyboard only while its window exists and is the active
        // window.
        return panel && panel->isActive();
    }

private:
    Environment &m_env;
};

// Serves chat histories from the runtime's history store to both the approval presenter and the
// root controller. m_guard is the assembly, whose thread receives the completion.
class NotchRootAssembly::Histories final : public approvals::HistorySource, public ui::notch::RootHistories
{
public:
    Histories(Environment &env, QObject &guard) : m_env(env), m_guard(guard) {}
    bool isLoaded(const QString &sessionId) const override
    {
        return m_env.runtime.histories().loadedSessions().contains(sessionId);
    }
    model::ChatItemList history(const QString &sessionId) const override
    {
        return m_env.runtime.histories().history(sessionId);
    }
    void loadHistory(const QString &sessionId, const QString &cwd, QObject *context,
                     std::function<void()> done) override
    {
        m_env.runtime.histories().loadHistory(sessionId, cwd);
        // The store applies events in order: once this runs on its thread the
        // load was applied and its publication waits for this thread ahead of
        // the answer (taken before it, should it wait for the frame's end).
        QObject *guard = &m_guard;
        sessions::SessionMonitor *monitor = &m_env.runtime.monitor();
        // The job runs on the store's thread and posts back to the guard's thread. If the assembly
        // is gone first, the queued call is dropped with it. The QPointer lets the publication
        // still be taken while `done` is skipped for a destroyed context.
        m_env.runtime.store().invoke(
            [guard, monitor, context = QPointer(context), done = std::move(done)](sessions::SessionStore &) {
                QMetaObject::invokeMethod(
                    guard,
                    [monitor, context, done] {
                        monitor->takeWaitingPublication();
                        if (context)
                            done();
                    },
                    Qt::QueuedConnection);
            });
    }

private:
    Environment &m_env;
    QObject &m_guard;
};

// Lets the card gate ask the terminal's focus detector whether a session's terminal is focused,
// answering through the callback.
class NotchRootAssembly::Focus final : public approvals::GateFocus
{
public:
    explicit Focus(terminal::FocusDetecting &detector) : m_detector(detector) {}
    void isFocused(const model::SessionState &session, QObject *context,
                   std::function<void(bool)> done) override
    {
        m_detector.isFocused(session, context, std::move(done));
    }

private:
    terminal::FocusDetecting &m_detector;
};

class NotchRootAssembly::Activity final : public ui::notch::RootActivity
{
public:
    explicit Activity(NotchActivityCoordinator &activity) : m_activity(activity) {}
    void showClaudeActivity() override { m_activity.showActivity(NotchActivityType::Claude, 0); }
    void hideActivity() override { m_activity.hideActivity(); }
    // Shown is read from the coordinator's expanding activity, not tracked here.
    bool isShown() const override { return m_activity.expandingActivity().show; }

private:
    NotchActivityCoordinator &m_activity;
};

class NotchRootAssembly::Answers final : public approvals::SessionAnswers, public approvals::PublishedSessions
{
public:
    // One object serves as both the answer channel and the published session list, so it is passed
    // twice to the hotkey monitor.
    explicit Answers(SessionRuntime &runtime) : m_runtime(runtime) {}
    void answer(const approvals::PermissionReply &reply, QObject *context,
                std::function<void(approvals::ReplyOutcome)> done) override
    {
        m_runtime.monitor().answer(reply, context, std::move(done));
    }
    void typeAnswer(const QString &sessionId, const QString &answer) override
    {
        m_runtime.monitor().typeAnswer(sessionId, answer);
    }
    void chooseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                        bool wholeLabel, QObject *context, std::function<void(Taken)> done) override
    {
        m_runtime.monitor().chooseInDialog(sessionId, questions, label, wholeLabel, context, std::move(done));
    }
    void refuseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                        QObject *context, std::function<void(Taken)> done) override
    {
        m_runtime.monitor().refuseInDialog(sessionId, questions, label, context, std::move(done));
    }
    void focusTerminal(const QString &sessionId) override { focusSessionTerminal(m_runtime, sessionId); }
    QList<model::SessionState> sessions() const override { return m_runtime.monitor().instances(); }

private:
    SessionRuntime &m_runtime;
};

// The adapters take m_env, the member, because `env` has already been moved from. The held-request
// sound reads the stored notification sound at each call, so a change in the settings applies
// without rebuilding.
NotchRootAssembly::NotchRootAssembly(Environment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_holds(std::make_unique<Holds>(m_env)),
      m_histories(std::make_unique<Histories>(m_env, *this)),
      m_answers(std::make_unique<Answers>(m_env.runtime)), m_sizer(m_measurer, visibleScreenHeight),
      m_heldRequestSound(m_soundPlayer,
                         [this] { return hooks::rawValue(storedNotificationSound(m_env.settings)); }),
      m_idleRelease(m_env.clock, releaseIdleResources)
{
    // The presenter comes first because the card keys, the input request, the queue cards and the
    // card lookup all hold references to it.
    m_presenter = std::make_unique<approvals::ApprovalPresenter>(m_env.clock, *m_histories);
    m_cardKeys =
        std::make_unique<approvals::CardKeys>(m_env.clock, m_router, m_navigation, *m_holds, *m_presenter);
    m_inputRequest = std::make_unique<approvals::InputRequestViewModel>(
        *m_presenter, *m_cardKeys, *m_answers, m_navigation, m_env.clock, m_env.settings);
    m_inputRequest->setAnalytics(&m_env.runtime.analytics());
    m_approvalQueue =
        std::make_unique<approvals::ApprovalQueueViewModel>(*m_answers, m_navigation, m_env.clock);
    m_hotkeys = std::make_unique<approvals::HotkeyMonitor>(m_navigation, *m_answers, *m_answers);
    // Every place that lists a question or a plan opens its card, where it is answered.
    const approvals::CardOpener openCard = [this](const QString &sessionId, const QString &toolUseId) {
        // When the presenter has no such card, the panel's content is not switched and the opener
        // reports false.
        if (!m_presenter->showCard(approvals::CardKey{sessionId, toolUseId}))
            return false;
        m_navigation.showContent(ui::panel::NotchContentKind::InputRequest);
        return true;
    };
    m_approvalQueue->setCardOpener(openCard);
    m_hotkeys->setCardOpener(openCard);
    // The keyboard's owner says what a tap of the left Control key on the
    // open panel does first (give the keyboard to a decision on screen),
    // and hears where the panel window's focus went.
    m_hotkeys->setKeyboardTaker([this](double timestamp) { return m_cardKeys->tap(timestamp); });
    // The queue's keys wait for the guard after the keyboard's gift, as a card's do.
    m_hotkeys->setAnswerGuard(
        [this](const platform::KeyEvent &event) { return m_cardKeys->giftGuardOpen(event); });
    // The destructor clears this callback so the target stops calling into the card keys before
    // they go.
    m_env.presence.target.setOnKeyboardMoved(
        [this](bool panelHasIt) { m_cardKeys->keyboardMoved(panelHasIt); });
    // What a card that comes does to the panel: the gate, over the queue
    // and the card keys, and the terminal in front.
    m_queueCards = std::make_unique<approvals::QueueCards>(*m_presenter, *m_cardKeys);
    m_focus = std::make_unique<Focus>(m_env.runtime.terminal().focusDetector());
    // The bounce and card-changed ports dereference m_controller, which is made further down. They
    // read it when called, not here.
    m_gate = std::make_unique<approvals::CardGate>(approvals::CardGate::Ports{
        m_navigation, *m_queueCards, *m_focus, [this] { return chatDraftInFocus(); },
        [this] { m_controller->bounce(); }, [this] { m_controller->currentCardChanged(); }});
    // A card that asks its questions one after another is as big as the one
    // it asks now.
    m_cards =
        std::make_unique<PresenterCards>(*m_presenter, *m_gate, [this](const approvals::InputRequest &card) {
            // The sizer measures the card together with the part of it shown now.
            return m_sizer.inputRequestCardSize(card, m_inputRequest->partShown(card));
        });
    m_activity = std::make_unique<Activity>(m_env.presence.activity);
    m_controller = std::make_unique<ui::notch::NotchRootController>(ui::notch::NotchRootController::Ports{
        m_env.clock,
        // The hook server starts with the monitor; the start-up restore and
        // the liveness checks follow it through the session lifecycle.
        [this] { m_env.runtime.monitor().startMonitoring(); }, m_navigation, *m_cards, *m_histories,
        *m_activity});
    // A notice about an answer outlasts the card it is about: the card's
    // leaving does not close the panel under it.
    connect(m_controller.get(), &ui::notch::NotchRootController::noticeChanged, m_inputRequest.get(),
            [this] { m_inputRequest->setNoticeShowing(!m_controller->notice().isEmpty()); });
    // The card's next question is measured again, the panel sized for it.
    connect(m_inputRequest.get(), &approvals::InputRequestViewModel::partChanged, m_controller.get(),
            [this] { m_controller->currentCardChanged(); });
    // The list moves the panel through the navigation, as every other view does.
    m_sessionList = std::make_unique<ui::notch::SessionListController>(
        m_navigation, ui::notch::SessionListActions{
                          [this](const QString &sessionId) { m_presenter->showCardOfSession(sessionId); },
                          [this](const model::SessionState &session) {
                              m_env.runtime.terminal().coordinator().focusInBackground(session);
                          }});
    m_chatServices = std::make_unique<chat::SessionChatServices>(
        m_env.runtime.monitor(), m_env.runtime.histories(), m_env.runtime.store(),
        [this](const model::SessionState &session) {
            m_env.runtime.terminal().coordinator().focusInBackground(session);
        });
    // The chat's approval bar judges a click by its own press, as the card does.
    m_chatServices->setClickPressedAt(
        [this] { return m_cardKeys->pressedAtMs(m_router.lastPointerPress()); });
    m_chat = std::make_unique<chat::ChatScreenHost>(
        *m_chatServices, m_env.clock,
        chat::ChatScreenHost::Panel{[this] {
                                        // Leaving the chat needs an attached view model; without
                                        // one the action does nothing.
                                        if (ui::panel::NotchViewModel *v = m_navigation.viewModel())
                                            v->exitChat();
                                    },
                                    [this] { m_navigation.close(ui::panel::NotchCloseReason::Explicit); },
                                    textFieldHasFocus});
    // The chat's opener drops openCard's result.
    m_chat->setCardOpener(
        [openCard](const QString &sessionId, const QString &toolUseId) { openCard(sessionId, toolUseId); });
    using ui::panel::NotchContentKind;
    // Each content kind is tied to its QML file and the object behind it. The input request also
    // gets a sample card's view model.
    m_views.add(NotchContentKind::InputRequest, QUrl(u"qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml"_s),
                m_inputRequest.get());
    m_cardSample = std::make_unique<CardSample>(m_env.clock, m_env.settings);
    m_views.addSample(NotchContentKind::InputRequest, m_cardSample->viewModel());
    m_views.add(NotchContentKind::ApprovalQueue,
                QUrl(u"qrc:/qt/qml/Halcyra/Approvals/ApprovalQueueView.qml"_s), m_approvalQueue.get());
    m_views.add(NotchContentKind::Chat, QUrl(u"qrc:/qt/qml/Halcyra/Chat/ChatContent.qml"_s), m_chat.get());
    // Backspace leaves the chat for the session list, Escape closes the
    // panel (the chat host's rules).
    m_router.addHandler(approvals::KeyRouter::Priority::Panel, this, [this](const platform::KeyEvent &event) {
        // Only key presses are handled; releases and other kinds return false and go on to other
        // handlers.
        if (event.kind != platform::KeyEvent::Kind::KeyDown)
            return false;
        if (event.key == platform::KeyId::Escape)
            return m_chat->escapePressed(m_navigation);
        return m_chat->keyTyped(event.text, m_navigation);
    });
    // A cover coming or going changes what the panel shows, for the log.
    connect(&m_views, &ui::panel::PanelViews::shownKindChanged, this, [this] {
        // Before the first attach there is no panel to describe.
        if (m_attached)
            logPanel(*m_attached);
    });
    // The list's keyboard highlight, for the log (a new keyboard each time the list appears).
    connect(m_sessionList.get(), &ui::notch::SessionListController::keyboardChanged, this, [this] {
        ui::notch::SessionListKeyboardController *keyboard = m_sessionList->keyboard();
        // Each keyboard the list reports gets its own connection, as the list makes a new one each
        // time it appears.
        connect(keyboard, &ui::notch::SessionListKeyboardController::focusedIndexChanged, this,
                [this, keyboard] { qCDebug(lcRoot) << "List focus:" << keyboard->focusedIndex(); });
    });

    sessions::SessionMonitor &monitor = m_env.runtime.monitor();
    connect(&monitor, &sessions::SessionMonitor::instancesChanged, this, &NotchRootAssembly::sessionsChanged);
    // Without an application object no event filter is installed. The destructor removes this one
    // under the same check.
    if (qApp)
        qApp->installEventFilter(&m_beforeFrame);
    connect(&monitor, &sessions::SessionMonitor::inputRequestSendFailed, m_inputRequest.get(),
            &approvals::InputRequestViewModel::sendFailed);
    connect(&monitor, &sessions::SessionMonitor::answerFailed, this,
            [this](const QString &sessionId, const QString &message) {
                m_controller->answerFailed(sessionId, message);
            });
    // The sizer keeps measurements only for cards the presenter still holds. With cards {a, b}
    // left after c went, c's size is dropped. Then the card is logged and the controller measures
    // the panel again.
    auto cardChanged = [this] {
        QSet<QString> ids;
        for (const approvals::InputRequest &card : m_presenter->cards())
            ids.insert(card.id);
        m_sizer.retainOnly(ids);
        logCard();
        m_controller->currentCardChanged();
    };
    connect(m_presenter.get(), &approvals::ApprovalPresenter::cardsChanged, this, cardChanged);
    connect(m_presenter.get(), &approvals::ApprovalPresenter::currentIndexChanged, this, cardChanged);
}

bool NotchRootAssembly::chatDraftInFocus() const
{
    const chat::ChatScreenModel *screen = m_chat ? m_chat->screen() : nullptr;
    // True only when the chat screen exists, its draft is not empty and a text field has the
    // focus.
    return screen && !screen->inputText().isEmpty() && textFieldHasFocus();
}

NotchRootAssembly::~NotchRootAssembly()
{
    // The router and synthetic-key filters are removed here even when startHotkeys never installed
    // them.
    if (qApp) {
        qApp->removeEventFilter(&m_router);
        qApp->removeNativeEventFilter(&m_syntheticKeys);
        qApp->removeEventFilter(&m_beforeFrame);
    }
    // Both hooks into the presence target are cleared so it stops reaching card keys about to be
    // destroyed.
    m_env.presence.target.setOnKeyboardMoved({});
    m_env.presence.target.setKeyGate(nullptr);
    // The controller and the views refer to the adapters: they go first.
    m_chat.reset();
    m_chatServices.reset();
    m_sessionList.reset();
    m_controller.reset();
    m_cards.reset();
    m_gate.reset();
    m_queueCards.reset();
    m_hotkeys.reset();
    m_approvalQueue.reset();
    m_inputRequest.reset();
    m_cardSample.reset();
    m_cardKeys.reset();
    // The presenter goes last, as every object reset above holds a reference to it.
    m_presenter.reset();
}

QVariantMap NotchRootAssembly::rootProperties()
{
    // QML gets plain pointers; the assembly keeps ownership. The navigation is passed as its
    // Navigation base.
    return {{QStringLiteral("controller"), QVariant::fromValue(m_controller.get())},
            {QStringLiteral("sessionList"), QVariant::fromValue(m_sessionList.get())},
            {QStringLiteral("navigation"),
             QVariant::fromValue(static_cast<ui::panel::Navigation *>(&m_navigation))},
            {QStringLiteral("views"), QVariant::fromValue(&m_views)}};
}

void NotchRootAssembly::attach(ui::panel::NotchViewModel *viewModel)
{
    // Null or the panel already attached changes nothing, so attaching again adds no duplicate
    // connections.
    if (!viewModel || viewModel == m_attached)
        return;
    // The old panel's connections are dropped before following the new one.
    disconnect(m_statusConnection);
    disconnect(m_contentConnection);
    m_attached = viewModel;
    m_navigation.setViewModel(viewModel);
    m_statusConnection =
        connect(viewModel, &ui::panel::NotchViewModel::statusChanged, this, [this, viewModel] {
            logPanel(*viewModel);
            m_controller->statusChanged(viewModel->status() == ui::panel::NotchStatus::Closed);
            m_idleRelease.setPanelClosed(viewModel->status() == ui::panel::NotchStatus::Closed);
        });
    m_contentConnection =
        connect(viewModel, &ui::panel::NotchViewModel::contentChanged, this, [this, viewModel] {
            logPanel(*viewModel);
            contentChanged(*viewModel);
        });
    // The current content is applied now, as the signal reports only later changes.
    contentChanged(*viewModel);

    disconnect(m_healthConnection);
    m_healthConnection = connect(viewModel, &ui::panel::NotchViewModel::healthReportChanged, this,
                                 [this, viewModel] { showHealth(viewModel->healthReport()); });
    // As with the content, the health report present at attach time is shown at once.
    showHealth(viewModel->healthReport());
    qCInfo(lcRoot) << "Root view on a new panel";
    m_controller->appear();
    // The controller first appears, then learns the new panel's open or closed state. The idle
    // release gets the same state.
    m_controller->statusChanged(viewModel->status() == ui::panel::NotchStatus::Closed);
    m_idleRelease.setPanelClosed(viewModel->status() == ui::panel::NotchStatus::Closed);
}

void NotchRootAssembly::setWalkthrough(approvals::Walkthrough *walkthrough)
{
    m_cardKeys->setWalkthrough(walkthrough);
    m_inputRequest->setWalkthrough(walkthrough);
    m_hotkeys->setWalkthrough(walkthrough);
}

void NotchRootAssembly::startHotkeys(std::unique_ptr<platform::KeyMonitor> desktopKeys)
{
    // A second call returns here, and the monitor it was given is destroyed with its unique_ptr.
    if (m_desktopKeys)
        return;
    m_desktopKeys = std::move(desktopKeys);
    qApp->installEventFilter(&m_router);
    // Keys another program sends the panel answer nothing and type nothing.
    qApp->installNativeEventFilter(&m_syntheticKeys);
    // A card's answer goes into Claude Code's dialog only while the user's
    // hands are still: the monitor hears of every key pressed.
    connect(m_desktopKeys.get(), &platform::KeyMonitor::keyEvent, this, [this](const platform::KeyEvent &e) {
        if (e.kind == platform::KeyEvent::Kind::KeyDown)
            m_env.runtime.monitor().noteDesktopKey();
    });
    // The desktop's keys also tell the card keys when an answering key is let go.
    if (m_hotkeys->start(m_router, m_desktopKeys.get())) {
        m_cardKeys->followDesktopKeys(*m_desktopKeys);
        // A key that is not the card's, typed while the card holds the
        // keys, goes back with the keyboard to the window it came from.
        m_keyGate = platform::createSystemKeyGate();
        m_env.presence.target.setKeyGate(m_keyGate.get());
        connect(m_keyGate.get(), &platform::KeyGate::keyPassedOn, m_cardKeys.get(),
                &approvals::CardKeys::keyPassedOn);
    }
}

void NotchRootAssembly::takeWaitingPublication()
{
    m_env.runtime.monitor().takeWaitingPublication();
}

void NotchRootAssembly::sessionsChanged()
{
    // The publication gives the session list, the change set and the places of the sessions it
    // names.
    const sessions::SessionPublication &publication = m_env.runtime.monitor().publication();
    const sessions::SessionList &sessions = publication.sessions;
    const sessions::SessionChanges &changes = publication.changes;
    // The list's rows first: they never wait for the cards' rebuild and the
    // views bound to it. Only the sessions the publication names are looked
    // at when the others kept their order (or their places, for the cards).
    if (changes.everything || changes.reordered)
        m_sessionList->setInstances(sessions);
    else
        m_sessionList->updateInstances(sessions, publication.places, changes.ids());
    // The list is walked only when debug logging is on, as logList reads every row.
    if (lcRoot().isDebugEnabled())
        logList();
    // When sessions kept their places, the controller gets only the changed places. Otherwise it
    // gets the whole list.
    if (changes.keepsPlaces()) {
        const QList<qsizetype> changedPlaces = publication.changedPlaces();
        m_controller->sessionsChanged(sessions, &changedPlaces);
    } else {
        m_controller->sessionsChanged(sessions);
    }
    if (changes.everything || changes.reordered) {
        m_approvalQueue->setSessions(sessions);
        m_heldRequestSound.sessionsChanged(sessions);
    } else {
        const QSet<QString> named = changes.ids();
        // This branch uses the publication's places, relying on them being present whenever the
        // change is neither everything nor a reorder.
        m_approvalQueue->setSessions(sessions, *publication.places, named);
        m_heldRequestSound.sessionsChanged(sessions, *publication.places, named);
    }
    // The idle release follows the number of sessions.
    m_idleRelease.setSessionCount(sessions.size());
}

void NotchRootAssembly::contentChanged(const ui::panel::NotchViewModel &viewModel)
{
    // Any content other than chat clears the chat host.
    if (viewModel.contentKind() != ui::panel::NotchContentKind::Chat) {
        m_chat->clear();
        return;
    }
    const QString sessionId = viewModel.content().sessionId;
    // A known session is shown. An unknown one is warned about only if the chat is not already on
    // that session id; if it is, nothing changes.
    if (const auto session = m_env.runtime.monitor().session(sessionId))
        m_chat->show(*session);
    else if (!m_chat->screen() || m_chat->screen()->sessionId() != sessionId)
        qCWarning(lcRoot).noquote() << "Chat of an unknown session" << platform::shortSessionId(sessionId);
}

void NotchRootAssembly::showHealth(const QVariant &report)
{
    // A report that is not a HealthReport shows no issue.
    m_controller->showHealth(report.canConvert<hooks::HealthReport>()
                                 ? report.value<hooks::HealthReport>().primaryIssue()
                                 : std::nullopt);
}

void NotchRootAssembly::logPanel(const ui::panel::NotchViewModel &viewModel)
{
    // One line per change of what the panel shows: cheap, and what a user's
    // log needs to tell why the notch opened.
    const char *status = viewModel.status() == ui::panel::NotchStatus::Opened   ? "opened"
                         : viewModel.status() == ui::panel::NotchStatus::Closed ? "closed"
                                                                                : "popping";
    // A line reads like "Panel opened on chat (reason)", with ", covered by X" added when the
    // shown kind differs from the content kind.
    const QString line =
        QStringLiteral("Panel %1 on %2 (%3)")
            .arg(QLatin1String(status),
                 viewModel.contentKind() == ui::panel::NotchContentKind::Chat ? QStringLiteral("chat")
                                                                              : viewModel.contentIdentifier(),
                 ui::panel::analyticsText(viewModel.openReason())) +
        (viewModel.shownKind() == viewModel.contentKind()
             ? QString()
             : QStringLiteral(", covered by ") +
                   ui::panel::NotchContent::of(viewModel.shownKind()).identifier());
    // An unchanged line is not logged again, so repeated signals leave one line.
    if (line == m_lastPanelLine)
        return;
    m_lastPanelLine = line;
    qCInfo(lcRoot).noquote() << line;
}

void NotchRootAssembly::logCard()
{
    // With the first of two cards current, a line ends "(1 of 2)". Its options are the visible
    // options' ids joined by commas.
    const auto card = m_presenter->currentCard();
    QString line = QStringLiteral("No card");
    if (card) {
        const QStringList options = [&] {
            QStringList labels;
            for (const approvals::InputOption &option : card->visibleOptions())
                labels << QString::number(option.id);
            return labels;
        }();
        // The first arg fills %1 to %3; the chained args fill %4 and %5.
        line = QStringLiteral("Card: %1 for %2, options %3 (%4 of %5)")
                   .arg(card->isToolApproval() ? card->toolName() : QStringLiteral("prompt"),
                        platform::shortSessionId(card->sessionId), options.join(u','))
                   .arg(m_presenter->currentIndex() + 1)
                   .arg(m_presenter->cards().size());
    }
    if (line == m_lastCardLine)
        return;
    m_lastCardLine = line;
    qCInfo(lcRoot).noquote() << line;
}

void NotchRootAssembly::logList()
{
    const ui::notch::SessionListModel &rows = *m_sessionList->model();
    QStringList shown;
    // Each row is logged as its short session id and its phase, joined by '='.
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row);
        shown << platform::shortSessionId(
                     rows.data(index, ui::notch::SessionListModel::SessionIdRole).toString()) +
                     u'=' + rows.data(index, ui::notch::SessionListModel::PhaseRole).toString();
    }
    qCDebug(lcRoot).noquote() << "List:" << (shown.isEmpty() ? QStringLiteral("(empty)") : shown.join(u' '));
}

ui::notch::NotchRootController::SignInIndicator
NotchRootAssembly::signInIndicator(const services::AuthPhase &phase)
{
    using Indicator = ui::notch::NotchRootController::SignInIndicator;
    // Idle gives no indicator, and so does any kind not listed.
    switch (phase.kind) {
    case services::AuthPhase::Kind::InProgress:
        return Indicator::InProgress;
    case services::AuthPhase::Kind::Succeeded:
        return Indicator::Succeeded;
    case services::AuthPhase::Kind::Failed:
        return Indicator::Failed;
    case services::AuthPhase::Kind::Idle:
        break;
    }
    return Indicator::None;
}

void NotchRootAssembly::followSignIn(const services::AuthService &auth)
{
    // Both signals rerun the same update, which sets the phase's indicator and whether the active
    // provider is GitHub.
    const auto update = [this, &auth] {
        m_controller->setSignIn(signInIndicator(auth.phase()),
                                auth.activeProvider() == services::AuthProvider::GitHub);
    };
    connect(&auth, &services::AuthService::phaseChanged, this, update);
    connect(&auth, &services::AuthService::lastAttemptedProviderChanged, this, update);
    // The current state is applied at once, not only on the next change.
    update();
}

} // namespace halcyra::app
