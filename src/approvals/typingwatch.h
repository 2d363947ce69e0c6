#pragma once

#include "approvals/keyrouter.h"
#include "platform/clock.h"
#include "platform/keymonitor.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace halcyra::approvals {

// When the user last typed, wherever the keys went: into another window (the
// desktop's key monitor sees every press) or into one of ours (the key
// router's). A key a card took as its own (an arrow, an answer that counted)
// is not typing. The panel never takes the keyboard from someone typing, and
// an answering key counts only after a pause in the typing. Times are the
// clock's monotonic milliseconds at the moment a press was first seen; the
// gap between two presses is the window system's, where both carry its time
// (a busy app sees keys late and bunched, or spread apart).
class TypingWatch : public QObject
{
    Q_OBJECT
public:
    // Typing goes on while keys come closer together than this.
    static constexpr qint64 kPauseMs = 1500;

    TypingWatch(platform::Clock &clock, KeyRouter &router, QObject *parent = nullptr);

    // Also follows the keys of the whole desktop; `listening`: the monitor
    // started (without it no typing elsewhere can be seen).
    void watchDesktop(platform::KeyMonitor *desktop, bool listening = true);
    // False once the desktop's keys are known to be out of sight: then
    // nobody can tell whether the user is typing in another window.
    bool seesDesktop() const { return m_seesDesktop; }
    // A press seen (the same press seen twice, by the desktop and by our
    // window, counts once: the window system's time tells it).
    void pressed(const platform::KeyEvent &event);
    // The press routed now acted on a card: it was no typing.
    void cardTook(const platform::KeyEvent &event);

    // When this press was first seen (now, for one not seen yet).
    qint64 firstSeenMs(const platform::KeyEvent &event) const;
    // One time base for every press, keys and clicks alike: when it was
    // pressed, on the clock's monotonic time, by the window system's time it
    // carries (a press handled late is not taken for a later one); by when
    // it was first seen where it carries none.
    qint64 pressedAtMs(const platform::KeyEvent &event) const;
    qint64 pressedAtMs(double timestamp) const;
    // A window system time seen now: how its clock lies against ours (the
    // press seen soonest after it happened tells it best).
    void noteTime(double timestamp);
    // How long before this press the last other typing press came (none:
    // no typing seen), by the window system's times where both have one.
    std::optional<qint64> typedGapMs(const platform::KeyEvent &event) const;
    // Reads the desktop's keys not yet read, before deciding on the typing.
    void catchUp();
    // The user typed within the last kPauseMs.
    bool isTyping() const;
    // When the typing seen so far pauses (now, when it already has).
    qint64 pauseStartsMs() const;

signals:
    // A typing press was seen.
    void typed();

private:
    struct Press
    {
        double timestamp = 0; // the window system's time; 0 unknown
        platform::KeyId key = platform::KeyId::Other;
        qint64 seenMs = 0;
        bool card = false; // a card took it
    };
    qsizetype find(const platform::KeyEvent &event) const;
    qsizetype indexOf(const platform::KeyEvent &event) const;
    std::optional<qsizetype> lastTyped(qsizetype excluding) const;
    std::optional<qint64> lastTypedMs(qsizetype excluding) const;

    platform::Clock &m_clock;
    QPointer<platform::KeyMonitor> m_desktop;
    QList<Press> m_presses;           // the latest presses, oldest first
    qsizetype m_current = -1;         // the press seen last (routed now, for the router's handlers)
    std::optional<qint64> m_offsetMs; // the clock's time less the window system's, at the least seen
    bool m_seesDesktop = true;
};

} // namespace halcyra::approvals
