#pragma once

#include "ui/panel/navigation.h"

#include <QStringList>

namespace halcyra::testing {

// The panel's navigation for views under test. Records every command as a
// short text: "open(click)", "close(explicit)", "show(menu)", "chat(s1)".
// Without a window every query answers closed and the commands change nothing.
class FakeNavigation final : public ui::panel::Navigation
{
public:
    using Kind = ui::panel::NotchContentKind;

    bool exists() const override { return hasWindow; }
    ui::panel::NotchStatus status() const override
    {
        // Both hasWindow and open_ are needed. A test that clears hasWindow after an open reads
        // Closed here, though open_ stays true.
        return hasWindow && open_ ? ui::panel::NotchStatus::Opened : ui::panel::NotchStatus::Closed;
    }
    ui::panel::NotchContent content() const override { return {content_, sessionId, {}}; }
    ui::panel::NotchOpenReason openReason() const override { return reason; }
    // A cover hides the content only from shownKind; content() still reports content_ and
    // sessionId.
    Kind shownKind() const override { return cover.value_or(content_); }
    void setCover(std::optional<Kind> kind) override { cover = kind; }
    bool isOnboardingActive() const override { return onboardingActive; }
    void setOnboardingActive(bool active) override { onboardingActive = active; }
    void open(ui::panel::NotchOpenReason reason) override
    {
        calls << u"open(" + ui::panel::analyticsText(reason) + u')';
        // A second open of an already open panel still replaces reason, but emits no
        // statusChanged.
        if (hasWindow)
            this->reason = reason;
        if (hasWindow && !open_) {
            open_ = true;
            Q_EMIT statusChanged();
        }
    }
    void close(ui::panel::NotchCloseReason reason) override
    {
        calls << u"close(" + ui::panel::analyticsText(reason) + u')';
        // Unlike open, close ignores hasWindow and clears open_ whenever it is set.
        if (open_) {
            open_ = false;
            Q_EMIT statusChanged();
        }
    }
    using Navigation::showContent;
    void showContent(const ui::panel::NotchContent &content) override
    {
        // The call is recorded before the window check, so calls lists commands even when nothing
        // changes.
        calls << (content.isChat() ? u"chat(" + content.sessionId + u')'
                                   : u"show(" + content.identifier() + u')');
        if (!hasWindow)
            return;
        content_ = content.kind;
        // sessionId is taken from every content shown, not just chats, so non-chat content
        // overwrites a chat's id.
        sessionId = content.sessionId;
        Q_EMIT contentChanged();
    }

    bool hasWindow = true;
    bool open_ = false;
    ui::panel::NotchOpenReason reason = ui::panel::NotchOpenReason::Unknown;
    Kind content_ = Kind::Instances;
    std::optional<Kind> cover; // a view drawn over the content
    QString sessionId;
    bool onboardingActive = false;
    QStringList calls;
};

} // namespace halcyra::testing
