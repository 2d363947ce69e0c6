#pragma once

#include <QMap>
#include <QString>

namespace halcyra::sessions {

// What the session code reports to usage analytics. The analytics service
// implements it (sending only after the user opted in); the default sends
// nothing. Called on the main thread.
class AnalyticsSink
{
public:
    virtual ~AnalyticsSink() = default;
    virtual void send(const QString &event, const QMap<QString, QString> &properties)
    {
        Q_UNUSED(event)
        Q_UNUSED(properties)
    }
    virtual void setContextProperty(const QString &key, const QString &value)
    {
        Q_UNUSED(key)
        Q_UNUSED(value)
    }
};

} // namespace halcyra::sessions
