#pragma once

#include "services/analyticstracker.h"

#include <QList>
#include <QMap>
#include <utility>

namespace halcyra::testing {

// An analytics tracker that keeps what it is given instead of sending it.
class RecordingAnalytics final : public services::AnalyticsTracker
{
public:
    QList<std::pair<QString, services::AnalyticsProperties>> sent;
    QMap<QString, QString> context;

    void track(const QString &event, const services::AnalyticsProperties &properties) override
    {
        sent.append({event, properties});
    }
    void setContextProperty(const QString &key, const QString &value) override { context.insert(key, value); }
    void removeContextProperty(const QString &key) override { context.remove(key); }
};

} // namespace halcyra::testing
