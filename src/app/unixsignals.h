#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <initializer_list>
#include <memory>

namespace halcyra::app {

// Turns POSIX signals into a Qt signal on the main thread (self-pipe), so the
// application can shut down in order instead of dying inside a handler.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(std::initializer_list<int> watched, QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void signalReceived(int signal);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace halcyra::app
