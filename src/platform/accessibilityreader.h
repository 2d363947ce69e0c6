#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace halcyra::platform {

// The outcome of reading the text of an application's focused text view.
struct FocusedText
{
    enum class Status {
        Text,            // `text` holds what was read
        Unavailable,     // no accessibility service, or the application does not take part
        NothingToRead,   // no focused element, no text view in it, or an empty text
        ValueUnreadable, // the text view's text could not be read
    };
    Status status = Status::Unavailable;
    QString text;

    bool operator==(const FocusedText &) const = default;
};

// Reads what an application shows in its focused text view through the
// desktop's accessibility service. Safe to call from any thread; blocks while
// the application answers.
class AccessibilityReader
{
public:
    virtual ~AccessibilityReader() = default;
    // At most the last `maxCharacters` characters of the focused text view of
    // the application with process id `pid`.
    virtual FocusedText focusedText(qint64 pid, qsizetype maxCharacters) = 0;
    // The name of the selected tab in the active window of the application
    // with process id `pid`: what a terminal with tabs shows on its tab bar.
    // None when the application exposes no tabs or none of its windows is active.
    virtual std::optional<QString> selectedTabName(qint64 pid)
    {
        Q_UNUSED(pid);
        return std::nullopt;
    }
};

// AT-SPI over D-Bus: terminals built on VTE (GNOME Terminal, Tilix, ...) and
// Konsole expose their screen text there; most GPU terminals expose nothing.
std::unique_ptr<AccessibilityReader> createAccessibilityReader();

} // namespace halcyra::platform
