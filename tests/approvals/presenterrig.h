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
    bool press(platform::KeyId id, const QString &text = {}, platform::KeyModifiers mods = {})
    {
        return router.route(platform::KeyEvent{platform::KeyEvent::Kind::KeyDown, id, text, mods, 0});
    }
};

inline model::SessionState bashApproval(const char *session, const char *toolUseId, int second = 1)
{
    return waitingForApproval(QString::fromLatin1(session), QString::fromLatin1(toolUseId),
                              QStringLiteral("Bash"), "{\"command\":\"npm test\"}", t0(second));
}

} // namespace halcyra::testing
