#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "cards.h"
#include "fakes.h"
#include "manualclock.h"
#include "platform/appsettings.h"

#include <QTemporaryDir>

namespace halcyra::testing {

// A presenter and its card keys over fakes, the notch open on the input-request card.
struct PresenterRig
{
    ManualClock clock{t0()};
    approvals::KeyRouter router;
    FakeNavigation panel;
    FakeActivationHolds holds;
    FakeHistorySource histories;
    approvals::ApprovalPresenter presenter{clock, histories};
    approvals::CardKeys keys{clock, router, panel, holds, presenter};
    // The user's settings, in a file of the rig's own.
    QTemporaryDir settingsDir;
    platform::AppSettings settings{settingsDir.filePath(QStringLiteral("settings.ini"))};

    PresenterRig()
    {
        panel.open_ = true;
        panel.content_ = FakeNavigation::Kind::InputRequest;
    }
    // The card on screen has been read: its answering keys count from now
    // (they wait for the card's guard).
    void read() { clock.advance(std::chrono::milliseconds(approvals::CardKeys::kAnswerGuardMs)); }
    // The user gives the card on screen the keys (a tap of the left Control key).
    bool give() { return keys.tap(double(clock.monotonicMs()) / 1000.0); }
    // The user gives the card on screen the keys, unless it has them, and
    // reads it: its answering keys count from now. A card no tap gives the
    // keys to (one only the terminal answers) has them once the user brings
    // the panel the keyboard through the window manager.
    void giveAndRead()
    {
        if (!keys.hasKeyboard() && !give()) {
            holds.keyboard = true;
            keys.keyboardMoved(true);
        }
        read();
    }
    bool press(platform::KeyId id, const QString &text = {}, platform::KeyModifiers mods = {})
    {
        platform::KeyEvent e{platform::KeyEvent::Kind::KeyDown, id, text, mods, 0};
        e.keycode = keycodeOf(id, text);
        return router.route(e);
    }
    // The key is let go (as our window sees it).
    void release(platform::KeyId id, const QString &text = {})
    {
        platform::KeyEvent e{platform::KeyEvent::Kind::KeyUp, id, text, {}, 0};
        e.keycode = keycodeOf(id, text);
        router.route(e);
    }
    // A key's code on the rig's keyboard: one for each key identity or text.
    static quint32 keycodeOf(platform::KeyId id, const QString &text)
    {
        return text.isEmpty() ? 200 + quint32(id) : quint32(text.at(0).unicode());
    }
};

inline model::SessionState bashApproval(const char *session, const char *toolUseId, int second = 1)
{
    return waitingForApproval(QString::fromLatin1(session), QString::fromLatin1(toolUseId),
                              QStringLiteral("Bash"), "{\"command\":\"npm test\"}", t0(second));
}

} // namespace halcyra::testing
