#pragma once

#include "services/planusagetypes.h"

#include <QString>

namespace halcyra::services {

// Where Claude Code's OAuth credentials are read from. Both calls block
// (file system, or a secret store that may ask the user): call them off the
// main thread.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // Reads the secret: success, denied, not found, invalid blob or failure.
    virtual CredentialsLoadResult load() const = 0;
    // Whether the credentials are there at all; reads no secret.
    virtual bool itemExists() const = 0;
};

// Claude Code's own file on Linux, `~/.claude/.credentials.json`. Read-only,
// and only when it is a regular file owned by this user: anything else (a
// FIFO, a directory, a device, a file of another user, also through a symlink)
// is refused as denied without reading it. Opened non-blocking, so a FIFO
// planted there cannot hang the reader.
class ClaudeCodeCredentialsFile final : public CredentialStore
{
public:
    // The file is read from `homeDir`/.claude/.credentials.json.
    explicit ClaudeCodeCredentialsFile(QString homeDir);

    CredentialsLoadResult load() const override;
    bool itemExists() const override;
    QString path() const { return m_path; }

    // Files larger than this are not credentials.
    static constexpr qint64 kMaxSize = 1 << 20;

private:
    QString m_path;
};

} // namespace halcyra::services
