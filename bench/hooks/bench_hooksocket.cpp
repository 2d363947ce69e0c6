// The hook socket's cost over a bare Unix socket: a hook message from connect
// to the event handler, and a held permission request answered back to its
// client, each against an echo over the same kind of socket in the same run.
#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "hooks/socketio.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using halcyra::hooks::HookSocketServer;
namespace socketio = halcyra::hooks::socketio;

// The one PreToolUse message that both the hook-socket run and the bare echo send, so both carry
// the same bytes.
const QByteArray preToolUse = R"({"session_id":"bench-session","cwd":"/work","event":"PreToolUse",)"
                              R"("status":"running_tool","pid":4242,"tty":"/dev/pts/3","tool":"Bash",)"
                              R"("tool_input":{"command":"ls -la","description":"List files"},)"
                              R"("tool_use_id":"toolu_bench","halcyra_terminal_id":"0123456789abcdef"})";

// The tool_use_id is toolu_ followed by `n`; for example, n = 3 gives "toolu_3".
// BM_HeldRequestAnsweredBack answers by that same id, so each iteration holds a request of its
// own.
QByteArray permissionRequest(qint64 n)
{
    return R"({"session_id":"bench-session","cwd":"/work","event":"PermissionRequest",)"
           R"("status":"waiting_for_approval","tool":"Bash","tool_input":{"command":"rm -rf build"},)"
           R"("tool_use_id":"toolu_)" +
           QByteArray::number(n) + R"("})";
}

// Sends one message and ends the sending side; the connection stays open for the answer.
int send(const QString &path, const QByteArray &message)
{
    // A negative fd skips the send and is returned as is; receiveAll then reads nothing and gives
    // back an empty reply.
    const int fd = socketio::connectTo(path);
    if (fd >= 0) {
        (void)::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
    }
    return fd;
}

// Reads until the server closes the connection.
QByteArray receiveAll(int fd)
{
    QByteArray reply;
    char buffer[4096];
    // The loop ends when recv returns 0 (the peer closed) or an error. A negative fd never reads
    // or closes.
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, n);
    if (fd >= 0)
        ::close(fd);
    return reply;
}

// One full round trip: connect, send, end the writing side, then read until the peer closes. The
// hook socket and the echo are both timed through this same path.
QByteArray exchange(const QString &path, const QByteArray &message)
{
    return receiveAll(send(path, message));
}

// Spins with yield instead of sleeping, which keeps the wake-up delay added to each timing small.
// It never returns if the counter does not reach `value`.
void waitFor(const std::atomic<qint64> &counter, qint64 value)
{
    while (counter.load(std::memory_order_acquire) < value)
        std::this_thread::yield();
}

// The app's hook socket server on a socket in a fresh temporary folder. `handled` counts the
// events handed to its handler.
struct Server
{
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/bench.sock");
    halcyra::hooks::HookActivityTracker tracker;
    std::atomic<qint64> handled{0};
    std::unique_ptr<HookSocketServer> server;

    Server()
    {
        qputenv("HALCYRA_SOCKET_PATH", path.toUtf8());
        server = std::make_unique<HookSocketServer>(halcyra::platform::systemClock(), tracker);
        server->start(
            [this](const halcyra::model::HookEvent &) { handled.fetch_add(1, std::memory_order_release); });
        // The constructor returns only after the server listens, so no measured connect comes
        // before the listener is there.
        while (!server->isListening())
            std::this_thread::yield();
    }
};

void BM_HookMessageToHandler(benchmark::State &state)
{
    Server s;
    for (auto _ : state) {
        // The target count is read before sending, so the iteration ends on this message's event,
        // not on an earlier one.
        const qint64 next = s.handled.load() + 1;
        exchange(s.path, preToolUse);
        waitFor(s.handled, next);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is reported, since each iteration mostly waits on the socket and the handler
// rather than using this thread's CPU.
BENCHMARK(BM_HookMessageToHandler)->UseRealTime();

void BM_HeldRequestAnsweredBack(benchmark::State &state)
{
    Server s;
    qint64 n = 0;
    for (auto _ : state) {
        const QByteArray request = permissionRequest(++n);
        const qint64 next = s.handled.load() + 1;
        // The connection stays open after sending, because the server holds the request until
        // sendPermissionResponse answers it by session and tool id.
        const int client = send(s.path, request);
        waitFor(s.handled, next); // held and handed to the handler
        s.server->sendPermissionResponse(QStringLiteral("bench-session"), QStringLiteral("toolu_%1").arg(n),
                                         QStringLiteral("allow"));
        // Returns once the server closes the connection after its answer, so the timing runs until
        // the reply reaches the client.
        benchmark::DoNotOptimize(receiveAll(client));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeldRequestAnsweredBack)->UseRealTime();

// The floor: a server thread that echoes one message per connection.
void BM_BareUnixSocketEcho(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/echo.sock");
    sockaddr_un address{};
    socketio::makeAddress(path, address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 32);
    // The flag is checked only between accepts, which is why a throwaway connection is made after
    // the loop to unblock accept.
    std::atomic_bool stop{false};
    std::thread echo([&] {
        while (!stop.load()) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            QByteArray message;
            char buffer[4096];
            // Reads until the client ends its writing side, then sends everything back at once,
            // one message per connection.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                message.append(buffer, n);
            (void)::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange(path, preToolUse));
    state.SetItemsProcessed(state.iterations());
    stop.store(true);
    ::close(socketio::connectTo(path)); // wake the accept
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_BareUnixSocketEcho)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Turns off info and debug logging for the halcyra categories before the app exists, keeping
    // their output out of the measured runs.
    qputenv("QT_LOGGING_RULES", "halcyra.*.info=false;halcyra.*.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
