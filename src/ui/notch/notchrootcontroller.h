#pragma once

#include "platform/clock.h"
#include "ui/notch/rootports.h"
#include "ui/notch/visualmetrics.h"
#include "ui/panel/navigation.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// The reactions of the panel's root view: it starts the session services,
// keeps the notch visible while there is something to show, and rebuilds the
// approval cards on every change of the session list (what a new card does
// to the panel is the card gate's, wired by the application around it).
class NotchRootController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(bool isBouncing READ isBouncing NOTIFY isBouncingChanged)
    Q_PROPERTY(int attentionCount READ attentionCount NOTIFY countsChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY countsChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY countsChanged)
    Q_PROPERTY(bool hasClosedStatus READ hasClosedStatus NOTIFY countsChanged)
    Q_PROPERTY(int closedSideWidth READ closedSideWidth NOTIFY countsChanged)
    Q_PROPERTY(double heatmapIntensity READ heatmapIntensity NOTIFY countsChanged)
    Q_PROPERTY(bool healthProblem READ healthProblem WRITE setHealthProblem NOTIFY countsChanged)
    // The first integration problem, for the opened panel's banner; empty without one.
    Q_PROPERTY(QString healthReason READ healthReason NOTIFY healthChanged)
    Q_PROPERTY(QString healthFix READ healthFix NOTIFY healthChanged)
    // A failure the user must hear of (an answer that did not reach Claude
    // Code), shown for a while; empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // What the closed notch shows of a sign-in: nothing, the provider with the
    // loading dots, with a check mark, or with the warning mark after a failure.
    Q_PROPERTY(
        halcyra::ui::notch::NotchRootController::SignInIndicator signIn READ signIn NOTIFY signInChanged)
    Q_PROPERTY(bool signInBadgeIsGitHub READ signInBadgeIsGitHub NOTIFY signInChanged)

public:
    enum class SignInIndicator { None, InProgress, Succeeded, Failed };
    Q_ENUM(SignInIndicator)

    static constexpr std::chrono::milliseconds kInputDebounce{100};
    static constexpr std::chrono::milliseconds kBounce{150};
    static constexpr std::chrono::milliseconds kIdleAfterClose{350};
    static constexpr std::chrono::milliseconds kIdleAfterLastSession{500};

    struct Ports
    {
        platform::Clock &clock;
        // Starts the session services: the hook socket server with the
        // monitor's handlers, the monitor's start-up (log replay, discovery)
        // and the liveness checks.
        std::function<void()> startSessionServices;
        ui::panel::Navigation &navigation;
        RootCards &cards;
        RootHistories &histories;
        RootActivity &activity;
    };

    explicit NotchRootController(Ports ports, QObject *parent = nullptr);

    // The root view came on screen. The session services start on the first
    // appearance only: a later one never opens a second socket or store.
    void appear();
    bool servicesStarted() const { return m_servicesStarted; }

    // A new list from the session monitor (every session, ended ones included,
    // each id once). `changedPlaces`, when given, says the list holds the
    // last one's ids at the same places and only the sessions there changed:
    // then only those are looked at.
    void sessionsChanged(const QList<model::SessionState> &sessions,
                         const QList<qsizetype> *changedPlaces = nullptr);
    // The panel's status changed; `closed` is false for opened and popping.
    void statusChanged(bool closed);
    // The presenter's current card may have changed.
    void currentCardChanged();
    // The closed notch bounces a moment (a card that did not open the panel).
    void bounce();
    // The sign-in phase of the account service; `gitHub` when the attempt's
    // provider is GitHub (any other shows the "G" badge).
    void setSignIn(SignInIndicator indicator, bool gitHub);
    SignInIndicator signIn() const { return m_signIn; }
    bool signInBadgeIsGitHub() const { return m_signInGitHub; }

    // The menu height to store for a reported one, or nothing to leave it.
    static std::optional<qreal> menuHeightUpdate(qreal current, qreal reported);

    bool isVisible() const { return m_isVisible; }
    bool isBouncing() const { return m_isBouncing; }
    const DotCounts &counts() const { return m_counts; }
    int attentionCount() const { return int(m_counts.attention); }
    int runningCount() const { return int(m_counts.running); }
    int completedCount() const { return int(m_counts.completed); }
    bool hasClosedStatus() const { return !m_counts.isEmpty() || signInActive(); }
    int closedSideWidth() const;
    double heatmapIntensity() const { return notch::heatmapIntensity(m_counts); }
    bool healthProblem() const { return m_healthProblem; }
    void setHealthProblem(bool problem);
    // The health report's verdict: a problem and its reason and fix (the fix may be empty).
    void setHealthIssue(const QString &reason, const QString &fix);
    void clearHealthIssue();
    QString healthReason() const { return m_healthReason; }
    QString healthFix() const { return m_healthFix; }
    static constexpr std::chrono::seconds kNoticeDuration{8};
    void showNotice(const QString &text);
    // An answer that did not reach Claude Code: its notice shows, also when
    // its card has already gone, and the panel opens on it if it was closed.
    void answerFailed(const QString &sessionId, const QString &message);
    // The health dot and the banner from a health report's first problem
    // (its reason and fix); none: healthy.
    void showHealth(const std::optional<std::pair<QString, std::optional<QString>>> &issue);
    QString notice() const { return m_notice; }
    // Sessions with a pending waiting-for-input debounce.
    QSet<QString> pendingDebounces() const;

Q_SIGNALS:
    void isVisibleChanged();
    void isBouncingChanged();
    void countsChanged();
    void healthChanged();
    void noticeChanged();
    void signInChanged();

private:
    // A debounce under way; it goes once it has run.
    struct Debounce
    {
        quint64 generation = 0;
        platform::ScheduledTask sleep;
    };

    bool signInActive() const { return m_signIn != SignInIndicator::None; }
    void setVisible(bool visible);
    void updateActivity();
    void debounceWaitingForInput(const QList<model::SessionState> &sessions,
                                 const QList<qsizetype> *changedPlaces);
    void runDebounce(const model::SessionState &session, quint64 generation);
    void finishDebounce(const model::SessionState &session, quint64 generation);
    bool debounceCancelled(const QString &id, quint64 generation) const;
    void idleCheckA();
    void idleCheckB();

    Ports m_ports;
    QList<model::SessionState> m_instances;
    DotCounts m_counts;
    QSet<QString> m_previousWaitingForInputIds;
    QHash<QString, Debounce> m_debounces;
    quint64 m_debounceGeneration = 0;
    // Whether a card that arrives opens the panel.
    std::optional<model::CardKey> m_card;
    std::optional<QSizeF> m_cardSize;
    bool m_servicesStarted = false;
    bool m_isVisible = false;
    bool m_isBouncing = false;
    SignInIndicator m_signIn = SignInIndicator::None;
    bool m_signInGitHub = false;
    bool m_healthProblem = false;
    QString m_healthReason;
    QString m_healthFix;
    QString m_notice;
    platform::ScheduledTask m_noticeClear;
};

} // namespace halcyra::ui::notch
