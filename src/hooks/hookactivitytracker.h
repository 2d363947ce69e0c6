#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>

namespace halcyra::hooks {

// When the last readable hook message arrived. The socket server records into
// it; anyone may read lastActivity() or listen to activityRecorded(), which is
// emitted on the recording thread (connect queued to move it elsewhere).
class HookActivityTracker : public QObject
{
    Q_OBJECT

public:
    explicit HookActivityTracker(QObject *parent = nullptr);

    // The distant past (1 January of year 1, UTC) until the first message.
    static QDateTime distantPast();

    void recordActivity(const QDateTime &at);
    QDateTime lastActivity() const;

signals:
    void activityRecorded(const QDateTime &at);

private:
    mutable QMutex m_lock;
    QDateTime m_lastActivity;
};

} // namespace halcyra::hooks
