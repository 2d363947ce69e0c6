#pragma once

#include "platform/clock.h"
#include "services/authtypes.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace halcyra::services {

class AuthService;

// Whether a sign-in card is on screen; the card writes it, the flow waits for it.
class AuthCardPresence final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool rendered READ rendered WRITE setRendered NOTIFY renderedChanged)
public:
    using QObject::QObject;
    bool rendered() const { return m_rendered; }
    void setRendered(bool rendered)
    {
        if (m_rendered != rendered) {
            m_rendered = rendered;
            emit renderedChanged();
        }
    }
signals:
    void renderedChanged();

private:
    bool m_rendered = false;
};

// The window classes (WM_CLASS, either part, any case) that count as a web browser.
bool isBrowserWindowClass(const QString &windowClass);

// Runs one sign-in attempt at a time for the sign-in card, the menu and the
// walkthrough. An attempt waits up to 0.5 s for the card to be on screen,
// then signs in through the backend within 90 s, or 300 s when a browser is
// the window in front at the 90-s mark. Every start, cancel and sign-out
// advances the epoch; a result of an older attempt changes nothing.
// Main thread; all timing on the given clock.
class AuthFlowController final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRenderWait{500};
    static constexpr std::chrono::seconds kBaseTimeout{90};
    static constexpr std::chrono::seconds kExtendedTimeout{300};
    static constexpr std::chrono::milliseconds kSuccessHold{1500};

    // `frontWindowClass` gives the class of the window in front ("" when unknown).
    AuthFlowController(AuthService &service, platform::Clock &clock,
                       std::function<QStringList()> frontWindowClass, QObject *parent = nullptr);

    // The card's on-screen flag; none: attempts do not wait.
    void setCardPresence(AuthCardPresence *presence) { m_presence = presence; }
    qint64 epoch() const { return m_epoch; }

    void startAuth(AuthProvider provider);
    void cancel();
    void retry(AuthProvider provider);
    void signOut();
    void dismissFailure();
    // A sign-in address handed to the app (halcyra://callback): the user is read again.
    void handleCallbackUrl(const QUrl &url);

private:
    void stopAttempt();
    void race(AuthProvider provider, qint64 epoch);
    void timedOut(qint64 epoch);

    AuthService &m_service;
    platform::Clock &m_clock;
    std::function<QStringList()> m_frontWindowClass;
    QPointer<AuthCardPresence> m_presence;
    qint64 m_epoch = 0;
    platform::ScheduledTask m_renderWait;
    platform::ScheduledTask m_limit;
    platform::ScheduledTask m_successHold;
    QMetaObject::Connection m_renderConnection;
};

} // namespace halcyra::services
