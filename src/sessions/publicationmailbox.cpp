#include "sessions/publicationmailbox.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <utility>

namespace halcyra::sessions {

PublicationMailbox::PublicationMailbox(QObject *context, Receive receive, platform::Clock &clock)
    : m_context(context), m_receive(std::move(receive)), m_clock(clock)
{
}

std::shared_ptr<PublicationMailbox> PublicationMailbox::create(QObject *context, Receive receive,
                                                               platform::Clock &clock)
{
    auto mailbox = std::make_shared<PublicationMailbox>(context, std::move(receive), clock);
    // Runs on the context's thread as it goes; a post holding the lock
    // finishes first, and the event it queued dies with the context (as does
    // a paced delivery, scheduled on the context).
    QObject::connect(
        context, &QObject::destroyed, context,
        [weak = std::weak_ptr(mailbox)] {
            if (const auto self = weak.lock()) {
                self->m_due.cancel();
                QMutexLocker lock(&self->m_mutex);
                self->m_context = nullptr;
                self->m_waiting.reset();
            }
        },
        Qt::DirectConnection);
    return mailbox;
}

bool PublicationMailbox::post(const SessionPublication &publication)
{
    QMutexLocker lock(&m_mutex);
    if (!m_context)
        return false;
    if (m_waiting) {
        SessionChanges changes = std::move(m_waiting->changes);
        changes.append(publication.changes);
        m_waiting = publication;
        m_waiting->changes = std::move(changes);
        return true;
    }
    m_waiting = publication;
    QMetaObject::invokeMethod(
        m_context, [self = shared_from_this()] { self->arrived(); }, Qt::QueuedConnection);
    return true;
}

void PublicationMailbox::arrived()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_waiting || !m_context)
            return; // taken early (deliver) or the receiver is going
    }
    if (m_due.isActive())
        return; // the list joins the delivery already due
    const qint64 now = m_clock.monotonicMs();
    const qint64 since = m_deliveredMs ? now - *m_deliveredMs : FrameInterval.count();
    if (since >= FrameInterval.count() || since < 0) {
        deliver();
        return;
    }
    // Within the interval of the last delivery: every list that comes in up
    // to its end waits with this one, and all go over as one. (The context
    // is only ever cleared on this thread, so it is still there.)
    m_due = m_clock.schedule(FrameInterval - std::chrono::milliseconds(since), m_context,
                             [self = shared_from_this()] { self->deliver(); });
}

void PublicationMailbox::deliver()
{
    std::optional<SessionPublication> publication;
    {
        QMutexLocker lock(&m_mutex);
        publication = std::exchange(m_waiting, std::nullopt);
    }
    if (!publication)
        return;
    m_due.cancel();
    m_deliveredMs = m_clock.monotonicMs();
    m_receive(*publication);
}

} // namespace halcyra::sessions
