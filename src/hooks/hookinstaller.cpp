/*
 * Installs Claude Code hooks. The bundled Python hook script is copied into ~/.claude/hooks with
 * the socket path written into it, a Python 3 interpreter is found, and ClaudeSettings adds
 * "<python> <script>" entries to settings.json. Uninstalling reverses this in the opposite order.
 * installHooks runs its steps in a fixed order: a fatal step returns a failed result holding its
 * one error, while non-fatal problems collect in a list that makes the outcome partiallyInstalled.
 * A mark line appended to the script records that the install made the hooks folder, so uninstall
 * can remove the folder once it is empty.
 */
#include "hooks/hookinstaller.h"

#include "platform/processrunner.h"

#include "hooks/claudesettings.h"
#include "hooks/hookslog.h"
#include "hooks/socketio.h"
#include "hooks/socketpath.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::hooks {

namespace {

using Kind = HookInstallError::Kind;

// The script holds this placeholder as a quoted Python string; only the quoted form is replaced.
const QString sentinel = QStringLiteral("__HALCYRA_SOCKET__");
const QString quotedSentinel = QStringLiteral("\"__HALCYRA_SOCKET__\"");
// The last line of an installed script whose folder the install made: the
// folder then goes with the script when the hooks are switched off.
constexpr char kMadeFolderMark[] =
    "# halcyra made this folder: switching the hooks off removes it once empty";

} // namespace

QStringList HookInstallerOptions::defaultPythonCandidates()
{
    // Tried in this order before falling back to asking which.
    return {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3"),
            QStringLiteral("/home/linuxbrew/.linuxbrew/bin/python3"),
            QStringLiteral("/opt/homebrew/bin/python3")};
}

std::optional<QString> runProcess(const QString &program, const QStringList &arguments, double timeoutSeconds)
{
    // Seconds become whole milliseconds, e.g. 5.0 gives 5000 ms; any fraction of a millisecond is
    // dropped.
    return platform::runForOutput(program, arguments,
                                  std::chrono::milliseconds(static_cast<qint64>(timeoutSeconds * 1000)));
}

bool isPython3(const QString &interpreter)
{
    const auto output = runProcess(interpreter, {QStringLiteral("--version")}, 5.0);
    // The match ignores case, e.g. "Python 3.12.1" passes and "Python 2.7.18" does not. A failed
    // run counts as no.
    return output && output->toLower().contains(QLatin1String("python 3"));
}

QString pythonStringLiteral(const QString &text)
{
    QString literal = QStringLiteral("\"");
    // Works on code points, so a character beyond 0xFFFF gets one \U escape rather than two
    // surrogates. E.g. a"b becomes "a\"b", a tab becomes \x09, é becomes \xe9, and an emoji
    // becomes an eight-digit \U escape.
    for (char32_t c : text.toUcs4()) {
        if (c == U'\\' || c == U'"')
            literal += QLatin1Char('\\') + QChar(c);
        else if (c >= 0x20 && c < 0x7f)
            literal += QChar(c);
        else if (c < 0x100)
            literal += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c < 0x10000)
            literal += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            literal += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    }
    return literal + QLatin1Char('"');
}

std::expected<QString, HookInstallError> templateHookScript(const QString &script, const QString &socketPath)
{
    // Without the quoted placeholder nothing could be replaced, so the install fails.
    if (!script.contains(quotedSentinel)) {
        qCCritical(lcHookInstaller).noquote() << "Sentinel" << sentinel << "not found in hook script";
        return std::unexpected(HookInstallError{Kind::socketPathTemplateFailed, {}});
    }
    QString text = script;
    // Every quoted occurrence is replaced; an empty socketPath gives the literal "".
    return text.replace(quotedSentinel, pythonStringLiteral(socketPath));
}

bool hookScriptPointsAt(const QString &scriptText, const QString &socketPath)
{
    // Needs a whole line "SOCKET_PATH = <literal>" with a newline on both sides. A path that is
    // only a prefix of another's does not match, and the assignment can be neither the first nor
    // the last line.
    return scriptText.contains(QStringLiteral("\nSOCKET_PATH = ") + pythonStringLiteral(socketPath) +
                               QLatin1Char('\n'));
}

HookInstaller::HookInstaller() : HookInstaller(HookInstallerOptions{}) {}

HookInstaller::HookInstaller(HookInstallerOptions options) : m_options(std::move(options)) {}

QString HookInstaller::claudeDirectory() const
{
    // An empty homeDirectory means the real home; a set one replaces it.
    const QString home = m_options.homeDirectory.isEmpty() ? QDir::homePath() : m_options.homeDirectory;
    return home + QStringLiteral("/.claude");
}

QString HookInstaller::installedScriptPath() const
{
    return claudeDirectory() + QStringLiteral("/hooks/halcyra-state.py");
}

QString HookInstaller::settingsPath() const
{
    return claudeDirectory() + QStringLiteral("/settings.json");
}

std::optional<QString> HookInstaller::findPython() const
{
    // A candidate must be an executable file that answers as Python 3; the first that does is
    // used.
    for (const QString &candidate : m_options.pythonCandidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable() && isPython3(candidate)) {
            qCInfo(lcHookInstaller).noquote() << "Python found at" << candidate;
            return candidate;
        }
    }
    // Falls back to asking which for python3 on the PATH; the trailing newline is trimmed from its
    // answer.
    const auto which = runProcess(m_options.whichProgram, {QStringLiteral("python3")}, 5.0);
    if (!which)
        return std::nullopt;
    // A relative answer comes from a relative PATH folder: the hook command
    // would then run whatever python3 Claude Code's working folder holds.
    const QString path = which->trimmed();
    if (!QDir::isAbsolutePath(path) || !isPython3(path))
        return std::nullopt;
    qCInfo(lcHookInstaller).noquote() << "Python found via which:" << path;
    return path;
}

HookInstallResult HookInstaller::installHooks(const std::optional<QString> &socketRefusal) const
{
    using Outcome = HookInstallResult::Outcome;
    // A fatal step returns at once with its single error.
    auto fail = [](HookInstallError error) { return HookInstallResult{Outcome::failed, {std::move(error)}}; };

    // Probed only when the app refused the socket: a successful connect means some other process
    // answers there.
    if (socketRefusal) {
        // Another copy of the app listens there: the script and settings.json
        // are its own, and rewriting them would silence it.
        if (const int probe = socketio::connectTo(socketPath()); probe >= 0) {
            ::close(probe);
            qCCritical(lcHookInstaller).noquote()
                << "Not installing the hooks: another running Halcyra answers on" << socketPath();
            return fail({Kind::anotherAppServing, socketPath()});
        }
    }

    const QString hooksDir = QFileInfo(installedScriptPath()).absolutePath();
    // Whether the folder is ours to take away with the script: made now, or
    // by an earlier install whose script says so.
    const bool folderIsOurs =
        !QFileInfo(hooksDir).isDir() || ClaudeSettings::readSettingsBytes(installedScriptPath())
                                            .value_or(QByteArray())
                                            .contains(kMadeFolderMark);
    // mkpath also succeeds for an existing folder. folderIsOurs had to be worked out first, since
    // the folder always exists afterwards.
    if (!QDir().mkpath(hooksDir)) {
        const QString why = QStringLiteral("cannot create %1").arg(hooksDir);
        qCCritical(lcHookInstaller).noquote() << "Failed to create hooks dir:" << why;
        return fail({Kind::directoryCreationFailed, why});
    }

    QFile resource(m_options.scriptResource);
    // The resource path comes from the options; the default is the one built into the app.
    if (!resource.exists()) {
        qCCritical(lcHookInstaller) << "Bundle resource halcyra-state.py not found";
        return fail({Kind::bundleResourceMissing, {}});
    }
    if (!resource.open(QIODevice::ReadOnly)) {
        qCCritical(lcHookInstaller).noquote() << "Failed to copy hook script:" << resource.errorString();
        return fail({Kind::scriptCopyFailed, resource.errorString()});
    }
    // A strict UTF-8 decode: any invalid byte fails the install rather than writing replacement
    // characters into the script.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString script = decoder(resource.readAll());
    if (decoder.hasError()) {
        qCCritical(lcHookInstaller) << "Failed to copy hook script: not UTF-8";
        return fail({Kind::scriptCopyFailed, QStringLiteral("the script is not UTF-8 text")});
    }

    QList<HookInstallError> errors;
    // Recorded first so the refusal heads the errors of a partial result; the script is then given
    // an empty path.
    if (socketRefusal) {
        qCCritical(lcHookInstaller).noquote() << "Not giving the hook script the socket path" << socketPath()
                                              << "- the app refused to listen there:" << *socketRefusal;
        errors.append({Kind::socketRefused, *socketRefusal});
    }
    auto templated = templateHookScript(script, socketRefusal ? QString() : socketPath());
    if (!templated)
        return fail(templated.error());
    // Appended after templating so the mark ends the script and is found again by the next install
    // or uninstall.
    if (folderIsOurs)
        *templated += QLatin1Char('\n') + QLatin1String(kMadeFolderMark) + QLatin1Char('\n');

    // The new script replaces the old one in a single rename, so a failed
    // write leaves the previous, working script in place.
    const QString scriptPath = installedScriptPath();
    ClaudeSettings::removeLeftoverTemporaryFiles(scriptPath);
    if (auto written = platform::writeFileAtomically(scriptPath, templated->toUtf8(), 0755); !written) {
        qCCritical(lcHookInstaller).noquote() << "Failed to copy hook script:" << written.error();
        return fail({Kind::scriptCopyFailed, written.error()});
    }

    // The mode is set once more after the write. A failure here is not fatal and only joins the
    // error list.
    if (::chmod(QFile::encodeName(scriptPath).constData(), 0755) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qCCritical(lcHookInstaller).noquote() << "Failed to set permissions:" << why;
        errors.append({Kind::permissionSetFailed, why});
    }

    // Without Python the script stays in place but settings.json is left unchanged, since each
    // entry needs the interpreter's path.
    const auto python = findPython();
    if (!python) {
        qCCritical(lcHookInstaller) << "Python 3 not found on this system";
        errors.append({Kind::pythonNotFound, {}});
        return {Outcome::partiallyInstalled, errors};
    }

    // mergeHookSettings returns an error only when it fails, and that error joins the list.
    if (auto mergeError = ClaudeSettings::mergeHookSettings(settingsPath(), *python, scriptPath))
        errors.append(*mergeError);

    // E.g. a refused socket with every other step succeeding still yields partiallyInstalled with
    // that one error.
    if (errors.isEmpty()) {
        qCInfo(lcHookInstaller).noquote() << "Hooks installed successfully (python:" << *python << ")";
        return {Outcome::installed, {}};
    }
    qCCritical(lcHookInstaller) << "Hooks partially installed with" << errors.size() << "errors";
    return {Outcome::partiallyInstalled, errors};
}

bool HookInstaller::areHooksInstalled() const
{
    // True when settings.json holds any hook command of ours, whether or not the script file
    // exists.
    return ClaudeSettings::hasOurHooks(settingsPath());
}

std::expected<void, HookInstallError> HookInstaller::uninstallHooks() const
{
    // The entries go first: a hook Claude Code starts while the script is
    // gone but its entry is still there runs a missing file and exits 2,
    // which Claude Code takes as a blocking error (the tool call or the
    // prompt is dropped). Entries that could not be removed keep their script.
    auto removed = ClaudeSettings::removeHookSettings(settingsPath());
    if (!removed) {
        qCCritical(lcHookInstaller).noquote()
            << removed.error().description() << "- the hook script stays for the entries that run it";
        // The settings error is returned as is, and the script and folder are left untouched.
        return removed;
    }
    QFile script(installedScriptPath());
    // Read before the script is removed, since the mark lives inside it.
    const bool folderIsOurs =
        ClaudeSettings::readSettingsBytes(script.fileName()).value_or(QByteArray()).contains(kMadeFolderMark);
    // A missing script is not an error. A script that cannot be removed is only logged: the result
    // still reports the entries as removed, and the folder stays.
    if (script.exists() && !script.remove()) {
        qCCritical(lcHookInstaller).noquote() << "Failed to remove hook script:" << script.errorString();
        return removed;
    }
    // The folder goes with the script when the install made it and nothing
    // else has been put there since.
    const QString hooksDir = QFileInfo(installedScriptPath()).absolutePath();
    // The folder is removed only when the install made it and it is now empty; a failed removal is
    // only a warning.
    if (folderIsOurs && QDir(hooksDir).isEmpty() && !QDir().rmdir(hooksDir))
        qCWarning(lcHookInstaller).noquote() << "Could not remove the empty folder" << hooksDir;
    return removed;
}

} // namespace halcyra::hooks
