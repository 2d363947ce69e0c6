/*
 * Queues the key presses the panel caught and replays them through the key sender once focus has
 * left the panel. Until then it retries every kLookAgain, and it drops the whole queue once
 * kWaitLimit has passed.
 */
#include "keyspassedon.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcKeysPassedOn, "CardKeys")

namespace halcyra::app {

KeysPassedOn::KeysPassedOn(platform::Clock &clock, platform::KeySender &sender,
                           std::function<quint64()> panelWindow, QObject *parent)
    : QObject(parent), m_clock(clock), m_sender(sender), m_panelWindow(std::move(panelWindow))
{
}

void KeysPassedOn::add(const platform::KeyEvent &event)
{
    if (event.kind != platform::KeyEvent::Kind::KeyDown)
        return;
    // The wait limit counts from the oldest key still waiting.
    if (m_keys.isEmpty())
        m_since = m_clock.monotonicMs();
    m_keys << event;
    // A pending retry will send this key together with the earlier ones, in order.
    if (!m_lookAgain.isActive())
        flush();
}

void KeysPassedOn::flush()
{
    if (m_keys.isEmpty())
        return;
    // The window the keyboard went back to has it once the panel no longer
    // does; a key pressed before that would reach the panel again.
    const quint64 focus = m_sender.focusWindow();
    if (focus == 0 || focus == m_panelWindow()) {
        // With the first key at 1000 ms and focus still on the panel at 3000 ms, 3000 − 1000 =
        // 2000 reaches the limit, so the keys are dropped.
        if (m_clock.monotonicMs() - m_since >= kWaitLimit.count()) {
            qCWarning(lcKeysPassedOn) << m_keys.size()
                                      << "key(s) typed for another window were dropped: the keyboard did not "
                                         "go back to it";
            m_keys.clear();
            return;
        }
        m_lookAgain = m_clock.schedule(kLookAgain, this, [this] { flush(); });
        return;
    }
    int sent = 0;
    for (const platform::KeyEvent &key : std::as_const(m_keys))
        sent += m_sender.send(key) ? 1 : 0;
    qCInfo(lcKeysPassedOn).noquote()
        << QStringLiteral("Keys passed on to the window in front: %1 of %2").arg(sent).arg(m_keys.size());
    // Cleared even when some sends failed; those keys are not tried again.
    m_keys.clear();
}

} // namespace halcyra::app
