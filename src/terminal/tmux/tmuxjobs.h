#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace halcyra::terminal {

// Runs blocking tmux work off the main thread, one job at a time in the order
// posted (so one answer's text and its Enter are never split by another), and
// hands each result back on the thread of `context`, unless it is gone. The
// owner of a queue is its context: destroying the queue waits for the job
// that runs, so a context that owns its queue is alive whenever a job ends.
class TmuxJobs
{
public:
    // `name` names the queue's thread (other blocking work than tmux's, such
    // as reading a transcript, gets a queue of its own).
    explicit TmuxJobs(const QString &name = QStringLiteral("halcyra-tmux"))
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setObjectName(name);
    }
    ~TmuxJobs() { m_pool.waitForDone(); }
    TmuxJobs(const TmuxJobs &) = delete;
    TmuxJobs &operator=(const TmuxJobs &) = delete;

    template <typename Result>
    void post(QObject *context, std::function<Result()> job, std::function<void(Result)> done)
    {
        QPointer<QObject> guard(context);
        m_pool.start([guard, job = std::move(job), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(job());
            if (guard.isNull())
                return;
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, result, done = std::move(done)] {
                    if (!guard.isNull())
                        done(std::move(*result));
                },
                Qt::QueuedConnection);
        });
    }

private:
    QThreadPool m_pool;
};

} // namespace halcyra::terminal
