#pragma once

#include <QMap>
#include <QString>

namespace halcyra::hooks {

// Outcome of putting the terminal-id block into the user's shell start-up file.
struct ShellRcInstallResult
{
    enum class Kind {
        installed,           // block written into `path`
        alreadyPresent,      // `path` holds the current block already
        skippedUserOverride, // `path` sets HALCYRA_TERMINAL_ID itself
        skippedHomeManager,  // `path` is managed by home-manager
        failedToWrite,       // `reason` says why
        skippedUnknownShell, // login shell is none of zsh, bash, fish
        skippedMissingHome,  // no HOME to find the file in
    };

    Kind kind = Kind::skippedUnknownShell;
    QString path;
    QString reason;

    bool operator==(const ShellRcInstallResult &) const = default;
};

// Keeps a marked block in ~/.zshrc, ~/.bashrc or fish's config.fish that gives
// every shell a per-tty HALCYRA_TERMINAL_ID, which Claude Code and the hook
// script inherit. Idempotent; repairs an outdated block; stays out of files
// the user or home-manager owns.
namespace ShellRcManager {

using Environment = QMap<QString, QString>;

inline constexpr QLatin1StringView beginMarker{"# halcyra: begin (do not edit)"};
inline constexpr QLatin1StringView endMarker{"# halcyra: end"};

enum class Shell { zsh, bash, fish, other };

Shell shellKind(const Environment &environment);
// The start-up file of a shell, or empty when HOME is missing.
QString startupFile(Shell shell, const Environment &environment);
// The whole block for a shell: its lines from the begin marker to the end
// marker, each ending in a line feed, and nothing else (no empty line before
// it), so deleting those lines by hand leaves the file as it was.
QString block(Shell shell);
// `text` with the lines of the first begin..end block cut out, and the empty
// line before it that earlier versions wrote.
QString removeBlock(const QString &text);

ShellRcInstallResult install(const Environment &environment);

// The process environment as a map, for install().
Environment processEnvironment();

} // namespace ShellRcManager

} // namespace halcyra::hooks
