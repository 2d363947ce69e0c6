#pragma once

#include <QString>

#include <expected>

namespace halcyra::updates {

// An install that updates can replace: a prefix holding one folder per version
// and a `current` link to the one in use (what `cmake --install` lays out):
//   <root>/versions/<version>/bin/halcyra
//   <root>/current -> versions/<version>
class InstallLayout
{
public:
    static inline const QString kExecutable = QStringLiteral("bin/halcyra");

    explicit InstallLayout(QString root) : m_root(std::move(root)) {}

    // The layout the executable at `executablePath` runs from; an error that
    // says why updates cannot replace it (a build tree, a plain install).
    static std::expected<InstallLayout, QString> forExecutable(const QString &executablePath);
    // The path that starts this install whatever version is current: for an
    // executable in a version folder of an install with a `current` link,
    // the same executable under `current`; otherwise `executablePath` itself.
    static QString launchPath(const QString &executablePath);
    // Whether the executable runs from a CMake build folder (a CMakeCache.txt
    // in one of the folders above it), as `make run` starts it.
    static bool runsFromBuildTree(const QString &executablePath);

    QString root() const { return m_root; }
    QString versionsDirectory() const { return m_root + QStringLiteral("/versions"); }
    QString currentLink() const { return m_root + QStringLiteral("/current"); }
    QString versionDirectory(const QString &version) const { return versionsDirectory() + u'/' + version; }
    QString executable(const QString &version) const
    {
        return versionDirectory(version) + u'/' + kExecutable;
    }
    // The version `current` points at; empty when the link is missing or odd.
    QString currentVersion() const;

    // A new empty folder beside the versions, for unpacking into.
    std::expected<QString, QString> makeStaging() const;
    // Moves an unpacked staging folder into place as `version` (replacing an
    // earlier unfinished copy of it, never the one in use) after checking it
    // holds the executable.
    std::expected<void, QString> commitStaging(const QString &staging, const QString &version) const;
    // Points `current` at `version` in one rename. The old version stays on disk.
    std::expected<void, QString> activate(const QString &version) const;
    // Removes staging folders that an interrupted update left behind.
    void removeStaleStaging() const;

private:
    QString m_root;
};

} // namespace halcyra::updates
