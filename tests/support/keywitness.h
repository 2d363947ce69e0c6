#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QString>

namespace halcyra::testing {

// A plain X client on a private desktop that takes the keyboard like a
// terminal does and says which keys reach it: `xev`, which prints every key
// event its 300×200 window gets (x11-utils; the caller skips without it).
class KeyWitness
{
public:
    // The window's top left corner at `at` on `display`.
    KeyWitness(const QString &display, QPoint at);
    ~KeyWitness();
    KeyWitness(const KeyWitness &) = delete;
    KeyWitness &operator=(const KeyWitness &) = delete;

    // The top-level window, once the client has said which it is and the
    // window manager has put it on screen (a click before that lands on the
    // root window and gives the keyboard to no one); 0 when that does not
    // happen within 30 s.
    quint64 window();
    QPoint centre() const { return m_centre; }
    // What the window got so far no longer counts for received().
    void skipSoFar();
    // Whether a press of the key named `keysymName` (e.g. "a") reached the
    // window since skipSoFar(), waiting up to 10 s for it.
    bool received(const QString &keysymName);
    void close();

private:
    bool viewable(quint64 window) const;

    QProcess m_process;
    QByteArray m_output;
    qsizetype m_checked = 0;
    QPoint m_centre;
};

} // namespace halcyra::testing
