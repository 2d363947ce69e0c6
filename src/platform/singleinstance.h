#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace halcyra::platform {

// One running copy per user and application id: the first copy holds an
// advisory lock and listens on a local socket beside it; a later copy tells it
// to come forward (passing on any URLs it was started with) and then quits.
// Lock and socket live in a private (0700) folder, so only the same user can
// reach the running copy; the running copy removes them, and the folder when
// nothing else is in it, as it goes.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // `directory` holds the lock and the socket; it is created 0700.
    explicit SingleInstance(QString directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/<appId>, else <app state folder>/run.
    static QString defaultDirectory(const QString &appId);

    // Takes the lock and starts listening; false when another copy holds the
    // lock (or the folder cannot be used, reported in errorString()).
    bool tryBecomePrimary();
    // From a copy that lost: asks the running copy to come forward with `urls`.
    // Waits at most `timeoutMs`; false when it could not be told.
    bool notifyPrimary(const QStringList &urls, int timeoutMs = 2000);

    QString errorString() const { return m_error; }
    // After tryBecomePrimary() failed: whether it was because another copy holds the lock.
    bool anotherCopyRuns() const { return m_anotherCopy; }
    QString socketPath() const;

Q_SIGNALS:
    // On the running copy: another copy was started (with these URLs).
    void activationRequested(const QStringList &urls);

private:
    void readPeer(QLocalSocket *socket);
    QString lockPath() const;

    QString m_directory;
    QString m_error;
    int m_lockFd = -1;
    bool m_anotherCopy = false;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace halcyra::platform
