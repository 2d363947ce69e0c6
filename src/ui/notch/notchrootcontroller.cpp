/*
 * Turns the session monitor's lists into the notch's dot counts, its visibility and its approval
 * cards. `sessionsChanged` is the main path: it updates the counts, starts a debounce for each
 * session newly waiting for input, keeps the list, refreshes the activity, rebuilds the cards and
 * passes the current card's size to the navigation. Each debounce carries a generation from one
 * shared counter. A debounce that finds its history missing waits for it to load, then rebuilds
 * the cards from the latest list. The notch is shown at once by several events but hidden only by
 * the delayed idle checks, which look at the state again when they fire. The health, notice and
 * sign-in setters emit their signals only when something changed.
 */
#include "ui/notch/notchrootcontroller.h"

#include "model/sparse.h"
#include "platform/logging.h"

#include <algorithm>
#include <cmath>

// The panel's log, where a user's log has always shown these lines.
HALCYRA_DEFINE_LOG(lcRootController, "NotchRoot")

namespace halcyra::ui::notch {

using Kind = model::SessionPhase::Kind;

NotchRootController::NotchRootController(Ports ports, QObject *parent) : QObject(parent), m_ports(ports) {}

void NotchRootController::appear()
{
    // The flag is set before the call, so the services are started on the first appearance only.
    if (!m_servicesStarted) {
        m_servicesStarted = true;
        m_ports.startSessionServices();
    }
    if (!m_ports.navigation.hasPhysicalNotch())
        setVisible(true);
}

void NotchRootController::sessionsChanged(const QList<model::SessionState> &sessions,
                                          const QList<qsizetype> *changedPlaces)
{
    // Place indices are only trusted when the list kept its length; otherwise the counts are taken
    // from the whole list again.
    if (changedPlaces && sessions.size() != m_instances.size())
        changedPlaces = nullptr;
    DotCounts counts = m_counts;
    if (changedPlaces) {
        // For example, with changed places {2}, only `m_instances[2]` is taken off the counts and
        // `sessions[2]` added; every other place keeps its contribution.
        for (const qsizetype i : *changedPlaces) {
            counts.count(m_instances.at(i), -1);
            counts.count(sessions.at(i), 1);
        }
    } else {
        counts = DotCounts::of(sessions);
    }
    debounceWaitingForInput(sessions, changedPlaces);
    // The old list is replaced only after the counts have taken the old sessions off at the
    // changed places.
    m_instances = sessions;
    if (!(counts == m_counts)) {
        m_counts = counts;
        emit countsChanged();
    }
    // Runs after `m_counts` holds the new counts, which it reads.
    updateActivity();
    m_ports.cards.rebuildCards(sessions, changedPlaces);
    currentCardChanged();
}

void NotchRootController::updateActivity()
{
    // No counts hides the activity, but not the notch. With a physical notch and the panel closed,
    // `idleCheckA` decides after `kIdleAfterLastSession` (500 ms), and it checks the conditions
    // again then.
    if (m_counts.isEmpty()) {
        m_ports.activity.hideActivity();
        if (m_ports.navigation.isClosed() && m_ports.navigation.hasPhysicalNotch())
            m_ports.clock.schedule(kIdleAfterLastSession, this, [this] { idleCheckA(); });
        return;
    }
    m_ports.activity.showClaudeActivity();
    setVisible(true);
}

void NotchRootController::debounceWaitingForInput(const QList<model::SessionState> &sessions,
                                                  const QList<qsizetype> *changedPlaces)
{
    // The sessions that started waiting for input since the last list: only
    // the changed places can hold one when the rest kept their places.
    QList<qsizetype> fresh;
    // A place is fresh when it is waiting for input now and its id was not waiting in the last
    // list.
    const auto look = [&](qsizetype i) {
        const model::SessionState &s = sessions.at(i);
        if (s.phase.kind() == Kind::waitingForInput) {
            if (!m_previousWaitingForInputIds.contains(s.id()))
                fresh << i;
        }
    };
    if (changedPlaces) {
        for (const qsizetype i : *changedPlaces)
            look(i);
        // Updated after every changed place was looked at: with the set updated first, each
        // waiting id would already be in it and none would count as fresh.
        for (const qsizetype i : *changedPlaces) {
            const model::SessionState &s = sessions.at(i);
            if (s.phase.kind() == Kind::waitingForInput)
                m_previousWaitingForInputIds.insert(s.id());
            else
                m_previousWaitingForInputIds.remove(s.id());
        }
    } else {
        QSet<QString> current;
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            const model::SessionState &s = sessions.at(i);
            // An id seen twice is looked at once. The set is rebuilt from scratch, so ids that
            // stopped waiting or left drop out.
            if (s.phase.kind() == Kind::waitingForInput && !current.contains(s.id())) {
                current.insert(s.id());
                look(i);
            }
        }
        m_previousWaitingForInputIds = std::move(current);
    }
    for (const qsizetype i : std::as_const(fresh)) {
        const model::SessionState &s = sessions.at(i);
        const QString id = s.id();
        // Creates the entry on the first wait for this id.
        Debounce &entry = m_debounces[id];
        entry.sleep.cancel();
        // One count for all: an entry that went and came back never takes a
        // number an earlier run of its session may still carry.
        const quint64 generation = entry.generation = ++m_debounceGeneration;
        // The session is captured by value, so the debounce runs with the state it had when it was
        // scheduled.
        entry.sleep = m_ports.clock.schedule(kInputDebounce, this,
                                             [this, s, generation] { runDebounce(s, generation); });
    }
    // One bounce per list, however many sessions became fresh, and none while onboarding is
    // active.
    if (!fresh.isEmpty() && !m_ports.navigation.isOnboardingActive())
        bounce();
}

bool NotchRootController::debounceCancelled(const QString &id, quint64 generation) const
{
    const auto it = m_debounces.constFind(id);
    // A removed entry or a newer generation means this callback was superseded, so it does
    // nothing.
    return it == m_debounces.cend() || it->generation != generation;
}

void NotchRootController::runDebounce(const model::SessionState &session, quint64 generation)
{
    const QString id = session.id();
    if (debounceCancelled(id, generation))
        return;
    // A session that has gone meanwhile has no card to wait for.
    if (std::none_of(m_instances.cbegin(), m_instances.cend(),
                     [&id](const model::SessionState &s) { return s.id() == id; })) {
        m_debounces.remove(id);
        model::shrinkWhenSparse(m_debounces);
        return;
    }
    // The history loads first, and `finishDebounce` checks the generation again, since a newer
    // debounce may start while the history loads.
    if (!m_ports.histories.isLoaded(session.sessionId)) {
        m_ports.histories.loadHistory(session.sessionId, session.cwd, this,
                                      [this, session, generation] { finishDebounce(session, generation); });
        return;
    }
    finishDebounce(session, generation);
}

void NotchRootController::finishDebounce(const model::SessionState &session, quint64 generation)
{
    const QString id = session.id();
    if (debounceCancelled(id, generation))
        return;
    // Done: nothing of the session stays here (sessions come and go by the thousand).
    m_debounces.remove(id);
    model::shrinkWhenSparse(m_debounces);
    // The card is built from the history loaded by now; whether it opens
    // the panel is the gate's to say, as for any card that arrives.
    m_ports.cards.rebuildCards(m_instances);
    currentCardChanged();
}

void NotchRootController::bounce()
{
    m_isBouncing = true;
    emit isBouncingChanged();
    m_ports.clock.schedule(kBounce, this, [this] {
        m_isBouncing = false;
        emit isBouncingChanged();
    });
}

void NotchRootController::statusChanged(bool closed)
{
    // Opened or popping shows the notch at once. A close with a physical notch hides it only if
    // `idleCheckB` still finds nothing to show after 350 ms.
    if (!closed) {
        setVisible(true);
        return;
    }
    if (m_ports.navigation.hasPhysicalNotch())
        m_ports.clock.schedule(kIdleAfterClose, this, [this] { idleCheckB(); });
}

void NotchRootController::idleCheckA()
{
    // Counts again from the kept list rather than trusting `m_counts`. A sign-in in progress keeps
    // the notch visible; a finished one does not.
    if (DotCounts::of(m_instances).isEmpty() && m_ports.navigation.isClosed() &&
        m_signIn != SignInIndicator::InProgress)
        setVisible(false);
}

void NotchRootController::idleCheckB()
{
    // Unlike `idleCheckA`, it also keeps the notch visible while the activity is shown.
    if (m_ports.navigation.isClosed() && DotCounts::of(m_instances).isEmpty() &&
        !m_ports.activity.isShown() && m_signIn != SignInIndicator::InProgress)
        setVisible(false);
}

void NotchRootController::currentCardChanged()
{
    // The card's size, also when the same card was measured again (its
    // answers changed where it stands).
    const std::optional<model::CardKey> card = m_ports.cards.currentCard();
    const std::optional<QSizeF> size = card ? m_ports.cards.currentCardSize() : std::nullopt;
    // Both the key and the size are compared, so a card measured again at a new size still reaches
    // the navigation.
    if (card == m_card && size == m_cardSize)
        return;
    m_card = card;
    m_cardSize = size;
    m_ports.navigation.setInputRequestOverrideSize(size);
}

void NotchRootController::setSignIn(SignInIndicator indicator, bool gitHub)
{
    if (indicator == m_signIn && gitHub == m_signInGitHub)
        return;
    const bool wasActive = signInActive();
    const bool wasInProgress = m_signIn == SignInIndicator::InProgress;
    m_signIn = indicator;
    m_signInGitHub = gitHub;
    // Only the start shows the notch; once the attempt ends the idle checks
    // hide it when nothing else keeps it.
    if (!wasInProgress && indicator == SignInIndicator::InProgress)
        setVisible(true);
    emit signInChanged();
    // `hasClosedStatus` and `closedSideWidth` depend on whether a sign-in is active, so they are
    // notified through `countsChanged`.
    if (wasActive != signInActive())
        emit countsChanged();
}

std::optional<qreal> NotchRootController::menuHeightUpdate(qreal current, qreal reported)
{
    // For example, current 100 and reported 100.4 gives nothing, and reported 101 gives 101. A
    // reported 0 or less is never stored.
    if (reported > 0 && std::abs(current - reported) > 0.5)
        return reported;
    return std::nullopt;
}

int NotchRootController::closedSideWidth() const
{
    return notch::closedSideWidth(m_counts, m_healthProblem, signInActive());
}

void NotchRootController::setHealthProblem(bool problem)
{
    if (problem == m_healthProblem)
        return;
    m_healthProblem = problem;
    // `countsChanged` is this property's notify signal, and `closedSideWidth` also reads the flag.
    emit countsChanged();
}

void NotchRootController::setHealthIssue(const QString &reason, const QString &fix)
{
    // The flag is raised before the text is compared, so a repeat of the same reason still sets
    // the problem after it was cleared through `setHealthProblem`.
    setHealthProblem(true);
    if (reason == m_healthReason && fix == m_healthFix)
        return;
    m_healthReason = reason;
    m_healthFix = fix;
    emit healthChanged();
}

void NotchRootController::clearHealthIssue()
{
    setHealthProblem(false);
    if (m_healthReason.isEmpty() && m_healthFix.isEmpty())
        return;
    m_healthReason.clear();
    m_healthFix.clear();
    emit healthChanged();
}

void NotchRootController::showNotice(const QString &text)
{
    // Each new notice cancels the previous timer, so it stays for the full `kNoticeDuration` (8
    // s).
    m_noticeClear.cancel();
    m_notice = text;
    emit noticeChanged();
    m_noticeClear = m_ports.clock.schedule(kNoticeDuration, this, [this] {
        m_notice.clear();
        emit noticeChanged();
    });
}

void NotchRootController::answerFailed(const QString &sessionId, const QString &message)
{
    qCWarning(lcRootController).noquote()
        << "Answer failed for" << platform::shortSessionId(sessionId) << "-" << message;
    showNotice(message);
    // Opens only a closed panel; an opened one already shows the notice.
    if (m_ports.navigation.isClosed())
        m_ports.navigation.open(ui::panel::NotchOpenReason::Notification);
}

void NotchRootController::showHealth(const std::optional<std::pair<QString, std::optional<QString>>> &issue)
{
    if (!issue) {
        clearHealthIssue();
        return;
    }
    // Logged only when the reason changes, so a repeated report adds no line.
    if (issue->first != m_healthReason)
        qCInfo(lcRootController).noquote()
            << "Health:" << issue->first << "-" << issue->second.value_or(QString());
    setHealthIssue(issue->first, issue->second.value_or(QString()));
}

QSet<QString> NotchRootController::pendingDebounces() const
{
    QSet<QString> out;
    for (auto it = m_debounces.cbegin(); it != m_debounces.cend(); ++it)
        out.insert(it.key());
    return out;
}

void NotchRootController::setVisible(bool visible)
{
    // Emits only on a real change, so the many callers showing an already visible notch cost
    // nothing.
    if (visible == m_isVisible)
        return;
    m_isVisible = visible;
    emit isVisibleChanged();
}

} // namespace halcyra::ui::notch
