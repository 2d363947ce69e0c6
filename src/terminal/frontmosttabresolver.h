#pragma once

#include "model/terminalidentity.h"
#include "platform/accessibility.h"
#include "platform/windowsystem.h"
#include "terminal/frontmostapp.h"
#include "terminal/tabresolver.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace halcyra::terminal {

enum class AXBufferReadStatus { Text, AccessibilityUnavailable, NothingToRead, ValueUnreadable };

// What the frontmost terminal shows: its focused text view, its window title,
// its selected tab's title, and a comparable identity of the tab in front.
// Blocking (tab queries and accessibility calls): call it off the main thread.
class FrontmostTabResolver
{
public:
    static constexpr qsizetype BufferLimit = 262144;

    FrontmostTabResolver(TabResolver &tabs, platform::WindowSystem &windows,
                         platform::AccessibilityReader &accessibility)
        : m_tabs(tabs), m_windows(windows), m_accessibility(accessibility)
    {
    }
    virtual ~FrontmostTabResolver() = default;

    // The last `maxCharacters` of the focused text view of `pid`; none unless Text.
    virtual std::optional<QString> readBuffer(qint64 pid, qsizetype maxCharacters = BufferLimit);
    // The selected tab's title as the terminal reports it, else the title of
    // the application's window in front; normalised, none when empty.
    virtual std::optional<QString> frontTabTitle(const QString &appId, qint64 pid);
    // The identity of the tab in front, as an empty list or one candidate.
    virtual QList<model::EnrichedFocus> resolveFrontmost(const std::optional<FrontmostApp> &front);
    QList<model::EnrichedFocus> resolveFrontmost() { return resolveFrontmost(frontmostApp(m_windows)); }
    // The selected tab's device path ("/dev/..."), when the terminal reports a tty.
    std::optional<QString> frontTabTTY(const QString &appId);

    // The window title of `pid` when its window is the one in front.
    std::optional<QString> focusedWindowTitle(qint64 pid);

    TabResolver &tabs() { return m_tabs; }

private:
    TabResolver &m_tabs;
    platform::WindowSystem &m_windows;
    platform::AccessibilityReader &m_accessibility;
};

// The candidate identity of the tab in front for `kind`, built from its tty.
model::EnrichedFocus frontmostCandidate(const FrontmostApp &front, model::TerminalKind kind, const QString &ttyPath,
                                        const QDateTime &now);

} // namespace halcyra::terminal
