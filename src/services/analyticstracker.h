#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>

namespace halcyra::services {

using AnalyticsProperties = QMap<QString, QString>;

// A sender's properties as the text an event carries.
inline AnalyticsProperties textProperties(const QVariantMap &properties)
{
    AnalyticsProperties text;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        text.insert(it.key(), it.value().toString());
    return text;
}

inline AnalyticsProperties textProperties(const QHash<QString, QString> &properties)
{
    AnalyticsProperties text;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        text.insert(it.key(), it.value());
    return text;
}

// What senders see of usage analytics: one event with text properties, and the
// context properties merged under every later event. Main thread only.
class AnalyticsTracker
{
public:
    virtual ~AnalyticsTracker() = default;
    virtual void track(const QString &event, const AnalyticsProperties &properties = {}) = 0;
    virtual void setContextProperty(const QString &key, const QString &value) = 0;
    virtual void removeContextProperty(const QString &key) = 0;
};

// A tracker for senders built before the analytics service: forwards to the
// target once one is set; context properties set before then are handed over,
// events before then are dropped (they would not have been sent either).
class AnalyticsRelay final : public AnalyticsTracker
{
public:
    void setTarget(AnalyticsTracker *target)
    {
        m_target = target;
        if (m_target) {
            for (auto it = m_early.cbegin(); it != m_early.cend(); ++it)
                m_target->setContextProperty(it.key(), it.value());
            m_early.clear();
        }
    }
    void track(const QString &event, const AnalyticsProperties &properties = {}) override
    {
        if (m_target)
            m_target->track(event, properties);
    }
    void setContextProperty(const QString &key, const QString &value) override
    {
        if (m_target)
            m_target->setContextProperty(key, value);
        else
            m_early.insert(key, value);
    }
    void removeContextProperty(const QString &key) override
    {
        if (m_target)
            m_target->removeContextProperty(key);
        else
            m_early.remove(key);
    }

private:
    AnalyticsTracker *m_target = nullptr;
    AnalyticsProperties m_early;
};

} // namespace halcyra::services
