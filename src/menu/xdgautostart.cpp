/*
 * Keeps a login-start desktop entry under the config home's autostart folder, and turns a program
 * path into the entry's Exec value and back. enable() encodes the path with desktopExecValue,
 * makes sure the folder exists and writes the entry atomically, adding a marker line when the
 * folder was absent or an earlier entry already carried the marker. disable() reads that marker
 * before deleting the entry, so it can also remove a folder it made once nothing else is in it.
 * isEnabled() reads the `[Desktop Entry]` group back and decodes Exec with desktopExecProgram, so
 * the two converters must stay inverse for the stored path.
 */
#include "menu/xdgautostart.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace halcyra::menu {

namespace {

// The entry's last line when enable made the autostart folder.
constexpr char kMadeFolderLine[] = "X-Halcyra-Made-Folder=true";

// True only when the entry is a regular file whose first 64 KiB hold the marker as a whole line;
// an absent or unreadable entry counts as not having made the folder.
bool madeItsFolder(const QString &entry)
{
    QFile file(entry);
    if (!QFileInfo(entry).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(64 * 1024).split('\n').contains(QByteArray(kMadeFolderLine));
}
const QString kGroup = QStringLiteral("[Desktop Entry]");

// Covers code points below 0x20 and DEL; a newline in a path, for example, would split the entry's
// Exec line.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
}
} // namespace

// Decodes in two passes: first the string escapes (`\s`, `\n`, `\t`, and a backslash before any
// other character keeps that character; a trailing lone backslash stays), then the quoting.
std::optional<QString> desktopExecProgram(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        text += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
    }
    QString program;
    // Inside quotes a backslash takes the next character literally, and reaching the end with no
    // closing quote makes the value unreadable. Example: value `"/a\\$b"` becomes `"/a\$b"` after
    // the first pass, then the program `/a$b`.
    if (text.startsWith(u'"')) {
        qsizetype i = 1;
        for (; i < text.size() && text[i] != u'"'; ++i) {
            if (text[i] == u'\\' && i + 1 < text.size())
                ++i;
            program += text[i];
        }
        if (i == text.size())
            return std::nullopt;
    } else {
        // An unquoted value gives everything before the first space; the arguments after it are
        // dropped.
        program = text.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

std::optional<QString> desktopExecValue(const QString &program)
{
    // Relative paths are refused, as are control characters.
    if (!program.startsWith(u'/') || hasControlCharacter(program))
        return std::nullopt;
    // Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash;
    // the string value then escapes each backslash once more, and `%` is
    // doubled since Exec gives it a meaning of its own.
    QString quoted;
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Example: `/opt/a b%` becomes `"/opt/a b%"` here and `"/opt/a b%%"` below; `/a$b` becomes
    // `"/a\$b"`, then `"/a\\$b"`.
    quoted = u'"' + quoted + u'"';
    QString value;
    for (QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'%')
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

XdgAutostart::XdgAutostart(QString appId, QString program, QString configHome)
    : m_appId(std::move(appId)), m_program(std::move(program)), m_configHome(std::move(configHome))
{
    // An empty config home falls back to the user's generic config location.
    if (m_configHome.isEmpty())
        m_configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString XdgAutostart::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + m_appId + QStringLiteral(".desktop");
}

// Only keys inside `[Desktop Entry]` count, and a later Exec line overrides an earlier one. Hidden
// or a switched-off GNOME flag returns false at once, even after Exec matched. Lines past 64 KiB
// are not read.
bool XdgAutostart::isEnabled() const
{
    const QFileInfo info(entryPath());
    if (!info.isFile())
        return false;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    bool startsProgram = false;
    for (const QByteArray &raw : file.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Any group header switches the state, so keys in other groups are skipped.
        if (line.startsWith(u'[')) {
            inEntry = line == kGroup;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Hidden" && value == u"true")
            return false;
        if (key == u"X-GNOME-Autostart-enabled" && value == u"false")
            return false;
        if (key == u"Exec")
            startsProgram = desktopExecProgram(value) == m_program;
    }
    return startsProgram;
}

std::expected<void, QString> XdgAutostart::enable()
{
    if (m_program.isEmpty())
        return std::unexpected(
            QStringLiteral("Only an installed copy starts at login, and this one runs from its build folder "
                           "(install it with cmake --install)"));
    const auto exec = desktopExecValue(m_program);
    if (!exec)
        return std::unexpected(QStringLiteral("The program path cannot be started from a desktop entry: ") +
                               m_program);
    // Whether the autostart folder is ours to take away with the entry: made
    // now, or by an earlier enable whose entry says so.
    const QString folder = m_configHome + QStringLiteral("/autostart");
    // Read before ensurePrivateDirectory, which would create the folder. Read before the entry is
    // overwritten, so a re-enable keeps the marker of an earlier enable.
    const bool folderIsOurs = !QFileInfo(folder).isDir() || madeItsFolder(entryPath());
    if (auto made = platform::ensurePrivateDirectory(folder); !made)
        return std::unexpected(made.error());
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Halcyra\n"
                       "Comment=Follows your Claude Code sessions from the top of the screen\n"
                       "Exec=") +
        *exec +
        QStringLiteral("\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n") +
        (folderIsOurs ? QLatin1String(kMadeFolderLine) + QLatin1Char('\n') : QString());
    // Mode 0644: readable by all, writable by the owner.
    return platform::writeFileAtomically(entryPath(), entry.toUtf8(), 0644);
}

std::expected<void, QString> XdgAutostart::disable()
{
    // Must be read before the unlink, since the marker lives in the entry itself.
    const bool folderIsOurs = madeItsFolder(entryPath());
    const QByteArray path = QFile::encodeName(entryPath());
    // An entry that is already missing (ENOENT) counts as disabled.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return std::unexpected(QStringLiteral("Cannot remove ") + entryPath() + QStringLiteral(": ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
    // The folder goes too when enable made it and nothing else is in it.
    const QString folder = m_configHome + QStringLiteral("/autostart");
    // The result of rmdir is not checked; a folder that stays does not fail the disable.
    if (folderIsOurs && QDir(folder).isEmpty())
        QDir().rmdir(folder);
    return {};
}

} // namespace halcyra::menu
