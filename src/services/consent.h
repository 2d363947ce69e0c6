#pragma once

#include <QObject>
#include <QString>

namespace halcyra::services {

class AnalyticsService;
class CrashReporter;

// The user's answer to "may usage data and crash reports be sent": the one
// place that writes "telemetryOptIn". Every path (the first-launch card, the
// menu's switch, the walkthrough's checkbox) goes through setOptIn(), which
// writes the flag first and then reconfigures analytics and the crash reporter,
// so a refusal stops both at once. Main thread.
class ConsentState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool optedIn READ optedIn NOTIFY changed)
    Q_PROPERTY(bool promptShown READ promptShown NOTIFY changed)
    Q_PROPERTY(bool analyticsAvailable READ analyticsAvailable CONSTANT)
public:
    ConsentState(AnalyticsService &analytics, CrashReporter &crashReporter, QString analyticsAppId,
                 QString crashDsn, bool analyticsAvailable, QObject *parent = nullptr);

    bool optedIn() const;
    bool promptShown() const;
    // Whether this build has an analytics endpoint and key at all.
    bool analyticsAvailable() const { return m_analyticsAvailable; }

    // Writes the flag, then reconfigures analytics and crash reporting.
    Q_INVOKABLE void setOptIn(bool on);
    // The first-launch question was answered (here or in the walkthrough).
    Q_INVOKABLE void markPromptShown();

    AnalyticsService &analytics() { return m_analytics; }

signals:
    void changed();

private:
    AnalyticsService &m_analytics;
    CrashReporter &m_crash;
    QString m_appId;
    QString m_dsn;
    bool m_analyticsAvailable = false;
};

} // namespace halcyra::services
