#pragma once

#include "ui/notch/sessionlistcontroller.h"
#include "ui/panel/navigation.h"

#include <QStringList>

namespace halcyra::testing {

// The session list's navigation and actions for tests, recording what a row
// or a key asked for as "card s1" (the session's card selected, then the
// card view shown), "chat s1", "terminal s1" and "close". An open panel on
// the list whose content never changes.
class ListNavigation final : public ui::panel::Navigation
{
public:
    QStringList calls;

    bool exists() const override { return true; }
    ui::panel::NotchStatus status() const override { return ui::panel::NotchStatus::Opened; }
    ui::panel::NotchContent content() const override { return {}; }
    bool isOnboardingActive() const override { return false; }
    void setOnboardingActive(bool) override {}
    void open(ui::panel::NotchOpenReason reason) override
    {
        calls << u"open " + ui::panel::analyticsText(reason);
    }
    void close(ui::panel::NotchCloseReason reason) override
    {
        calls << (reason == ui::panel::NotchCloseReason::Explicit
                      ? QStringLiteral("close")
                      : u"close " + ui::panel::analyticsText(reason));
    }
    using Navigation::showContent;
    void showContent(const ui::panel::NotchContent &content) override
    {
        if (content.isChat())
            calls << u"chat " + content.sessionId;
        else if (content.kind == ui::panel::NotchContentKind::InputRequest)
            calls << u"card " + m_selected;
        else
            calls << u"show " + content.identifier();
        m_selected.clear();
    }

    ui::notch::SessionListActions actions()
    {
        return {[this](const QString &sessionId) { m_selected = sessionId; },
                [this](const model::SessionState &session) { calls << u"terminal " + session.id(); }};
    }

private:
    QString m_selected;
};

} // namespace halcyra::testing
