#pragma once

#include "menu/menuports.h"

namespace halcyra::menu {

// The value of a desktop entry's Exec key that runs `program` with no
// arguments: quoted and escaped so that spaces, quotes, `$`, backslashes and
// `%` in the path reach the program as they are. None for a relative path or
// one with control characters, which an entry cannot carry.
std::optional<QString> desktopExecValue(const QString &program);

// The program an Exec value starts: its first argument, with the string
// escapes, the quoting and `%%` undone. None when the value cannot be read.
std::optional<QString> desktopExecProgram(const QString &value);

// Launch at login as an XDG autostart entry:
// `<config home>/autostart/<app id>.desktop`, written atomically, removed on
// disable. Enabled means the entry is a regular file that starts `program`
// (its Exec is the one `enable` writes) and is not hidden (`Hidden=true`)
// nor switched off (`X-GNOME-Autostart-enabled=false`).
class XdgAutostart final : public LoginItem
{
public:
    // `configHome`: $XDG_CONFIG_HOME (empty: the user's, from QStandardPaths);
    // `program`: the absolute path that starts the install (for a versioned
    // install the one under its `current` link, so an update keeps it); empty
    // for a copy that runs from its build folder, which enable() refuses (an
    // entry would start the build tree at every login).
    XdgAutostart(QString appId, QString program, QString configHome = {});

    QString entryPath() const;
    bool isEnabled() const override;
    std::expected<void, QString> enable() override;
    std::expected<void, QString> disable() override;

private:
    QString m_appId;
    QString m_program;
    QString m_configHome;
};

} // namespace halcyra::menu
