#pragma once

#include "hooks/hookinstallerror.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace halcyra::hooks {

// Where the installer looks; the defaults are the real ones.
struct HookInstallerOptions
{
    QString homeDirectory; // empty: the current user's home
    QStringList pythonCandidates = defaultPythonCandidates();
    QString whichProgram = QStringLiteral("/usr/bin/which");
    QString scriptResource = QStringLiteral(":/halcyra/halcyra-state.py");

    static QStringList defaultPythonCandidates();
};

// Puts the hook script into ~/.claude/hooks with the socket path filled in and
// registers "<python> <script>" for Claude Code's hook events in
// ~/.claude/settings.json. Stateless and synchronous: it may run child
// processes (python3 --version) for up to a few seconds, so call it off the
// main thread.
class HookInstaller
{
public:
    HookInstaller();
    explicit HookInstaller(HookInstallerOptions options);

    // `socketRefusal`: why the app would not listen on socketPath(), when it
    // would not. When another copy of the app answers there, nothing is
    // touched (the script and settings.json serve that copy) and the result
    // fails with anotherAppServing. Otherwise the script gets no socket path
    // at all (it forwards nothing), so it never talks to whatever else may sit
    // at that path; the refusal is the first error of the result.
    HookInstallResult installHooks(const std::optional<QString> &socketRefusal = std::nullopt) const;
    // Whether settings.json holds any hook command of ours.
    bool areHooksInstalled() const;
    // Removes our hook objects from settings.json, then the installed script
    // (kept when the entries could not be removed: they still run it).
    std::expected<void, HookInstallError> uninstallHooks() const;

    std::optional<QString> findPython() const;

    QString claudeDirectory() const;
    QString installedScriptPath() const;
    QString settingsPath() const;

private:
    HookInstallerOptions m_options;
};

// Runs a program and returns its standard output when it exits with status 0
// within `timeoutSeconds` and the output is valid UTF-8.
std::optional<QString> runProcess(const QString &program, const QStringList &arguments,
                                  double timeoutSeconds);

// Whether `interpreter --version` reports Python 3 on standard output.
bool isPython3(const QString &interpreter);

// A Python string literal (double-quoted, escaped) holding `text`.
QString pythonStringLiteral(const QString &text);

// The script with its socket placeholder replaced by the socket path as a
// Python string literal; fails when the placeholder is missing.
std::expected<QString, HookInstallError> templateHookScript(const QString &script, const QString &socketPath);

// Whether an installed script's text sends its events to `socketPath`.
bool hookScriptPointsAt(const QString &scriptText, const QString &socketPath);

} // namespace halcyra::hooks
