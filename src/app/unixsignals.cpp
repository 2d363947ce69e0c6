/*
 * Uses a self-pipe: the handler writes each caught signal number as one byte to a shared socket
 * pair, and a socket notifier on the read end emits signalReceived from the event loop.
 */
#include "unixsignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halcyra::app {

namespace {
// Shared by every watcher; the first constructor creates the pair and later ones reuse it.
int g_pipe[2] = {-1, -1};

void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> watched, QObject *parent) : QObject(parent)
{
    // If the pair cannot be made, no notifier or handler is installed. The write end is made
    // non-blocking so a full buffer drops the byte rather than stalling inside the handler.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(g_pipe[0], &byte, 1) == 1)
            Q_EMIT signalReceived(byte);
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : watched)
        ::sigaction(s, &action, nullptr);
}

UnixSignalWatcher::~UnixSignalWatcher() = default;

} // namespace halcyra::app
