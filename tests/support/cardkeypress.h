#pragma once

// A key pressed on the card the real app shows, as a user who waits for the
// card to answer: the app says what became of every answering key.

#include "appprocess.h"
#include "privatedesktop.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <chrono>

namespace halcyra::testing {

// Presses the key for `keysym` (a digit, Return) on the card on screen until
// the card takes it. The app holds an answering key back until its card has
// been on screen a moment and its entrance is over ("Card key held back"),
// and passes it on while the card is not yet on screen ("Card key passed
// on"); a loaded machine can be slow at both, so the press is made again
// until the app says "Card key taken". Later waits on `app`'s log see what
// came after the first press. Empty when the card took the key; else why
// not, with the app's last lines.
inline QString pressCardKey(PrivateDesktop &x, AppProcess &app, unsigned long keysym,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const qsizetype from = app.position();
    // What the app said of earlier keys is no answer to this one.
    app.skipToEnd();
    QElapsedTimer timer;
    timer.start();
    QString failure;
    int refused = 0;
    for (;;) {
        if (!x.pressKey(keysym)) {
            failure = QStringLiteral("no key code for the key");
            break;
        }
        const auto said =
            app.waitForLog(QStringLiteral("Card key (taken|held back|passed on)"),
                           std::chrono::milliseconds(qMax<qint64>(0, timeout.count() - timer.elapsed())));
        if (!said) {
            failure =
                QStringLiteral("the app said nothing of the key (pressed %1 times):\n").arg(refused + 1) +
                app.tail();
            break;
        }
        if (said->captured(1) == u"taken") {
            if (refused > 0)
                qInfo("The card took the key at press %d", refused + 1);
            break;
        }
        ++refused;
        if (timer.elapsed() > timeout.count()) {
            failure =
                QStringLiteral("the card never took the key (pressed %1 times):\n").arg(refused) + app.tail();
            break;
        }
        // A press of its own, not one the app could take for the same key's
        // auto-repeat (a press within a few milliseconds of its release).
        QTest::qWait(50);
    }
    app.seek(from);
    return failure;
}

// Whether the card on screen has the keys the user gave it: the newest of
// the app's lines about them says they were given (a double tap, a click, the
// window manager), not spent on an answer, gone back with the keyboard, nor
// left to the view a card covered.
inline bool cardKeysGiven(AppProcess &app)
{
    return app
        .lastMatch(
            QStringLiteral("The panel takes the keyboard, given by|The keyboard goes back to the window "
                           "it came from|Card key taken|The card covers what the panel showed without"))
        .captured(0)
        .startsWith(u"The panel takes");
}

// The user double-taps the left Control key, each tap on its own, to give a
// card the keys: the taps count only after a pause in the typing, and come
// 120 ms apart, which the server keeps however late this test is.
inline bool tapControl(PrivateDesktop &x)
{
    constexpr unsigned long kLeftControl = 0xffe3; // XK_Control_L
    return x.pressKeyTwice(kLeftControl, std::chrono::milliseconds(350), std::chrono::milliseconds(120));
}

// The keys the user presses now reach the panel: the window manager may
// move the focus on once more just after the panel became the key window
// (a key pressed in that moment reaches no window), so Shift, which nothing
// on a card acts on and which does not end a card's gift of the keys (a key
// that is not the card's would), is pressed until the panel logs it.
inline bool keysReachThePanel(PrivateDesktop &x, AppProcess &app)
{
    constexpr unsigned long kShift = 0xffe1; // XK_Shift_L
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!x.pressKey(kShift))
            return false;
        if (app.waitForLog(QStringLiteral("Key down: Shift"), std::chrono::seconds(2)))
            return true;
    }
    return false;
}

} // namespace halcyra::testing

// Presses the key for `keysym` on the card `app` shows on `desktop` until the
// card takes it (pressCardKey); fails the test function when it never does.
#define PRESS_CARD_KEY(desktop, app, keysym)                                                                 \
    do {                                                                                                     \
        const QString pressFailure_ = ::halcyra::testing::pressCardKey((desktop), (app), (keysym));          \
        QVERIFY2(pressFailure_.isEmpty(), qPrintable(pressFailure_));                                        \
    } while (false)
