#include "manualclock.h"

#include "hooks/heldrequests.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using halcyra::hooks::HeldExit;
using halcyra::hooks::HeldRequests;
using halcyra::hooks::PendingPermission;
using halcyra::hooks::PermissionEndReason;
using halcyra::testing::ManualClock;

Q_DECLARE_METATYPE(HeldExit)

namespace {

// A held request over a real socket pair, with a pipe standing for its
// process watch: the hook script's end and the pipe's read end stay with the
// test, to see from there whether the table closed its own ends.
struct Client
{
    QString key;
    int script = -1;      // the hook script's end of the connection
    int watchReader = -1; // the far end of the process watch
    PendingPermission request;

    Client(const QString &session, const QString &tool, const QDateTime &receivedAt)
    {
        int pair[2], pipe[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0 ||
            ::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            qFatal("no descriptors");
        key = session + u'/' + tool;
        script = pair[0];
        watchReader = pipe[0];
        request = PendingPermission{session, tool, pair[1], {}, receivedAt, pipe[1]};
    }
    ~Client()
    {
        ::close(script);
        ::close(watchReader);
    }

    // Whether the table's end of the connection is closed, and of the process watch.
    bool connectionClosed() const { return hungUp(script); }
    bool watchClosed() const { return hungUp(watchReader); }
    // What the hook script was sent.
    QByteArray received() const
    {
        char buffer[64];
        const ssize_t n = ::recv(script, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }

private:
    static bool hungUp(int fd)
    {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
};

QStringList keys(const QList<PendingPermission> &requests)
{
    QStringList out;
    for (const PendingPermission &p : requests)
        out << p.sessionId + u'/' + p.toolUseId;
    out.sort();
    return out;
}

} // namespace

class TstHeldRequests : public QObject
{
    Q_OBJECT

private slots:
    // Every way out of the table, over three held requests (s1/t1 held
    // longest, then s1/t2; s2/t1 shares the first's tool-use id): what
    // leaves, its connection and process watch closed by the time anyone is
    // told, with why, once; what the failure handler hears of it; what stays
    // open.
    void everyWayOutClosesAndSaysWhy_data()
    {
        QTest::addColumn<HeldExit>("exit");
        QTest::addColumn<QStringList>("leaving");
        QTest::addColumn<int>("reported"); // a PermissionEndReason, or -1 for none
        const QStringList all{u"s1/t1"_qs, u"s1/t2"_qs, u"s2/t1"_qs};
        QTest::newRow("answered") << HeldExit::Answered << QStringList{u"s1/t1"_qs} << -1;
        QTest::newRow("answer not written")
            << HeldExit::AnswerFailed << QStringList{u"s1/t1"_qs} << int(PermissionEndReason::WriteFailed);
        QTest::newRow("hung up") << HeldExit::HungUp << QStringList{u"s1/t2"_qs}
                                 << int(PermissionEndReason::HungUp);
        QTest::newRow("its process exited")
            << HeldExit::ProcessGone << QStringList{u"s2/t1"_qs} << int(PermissionEndReason::ProcessGone);
        QTest::newRow("timed out, swept")
            << HeldExit::Expired << QStringList{u"s1/t1"_qs} << int(PermissionEndReason::Expired);
        QTest::newRow("session stopped")
            << HeldExit::SessionStopped << QStringList{u"s1/t1"_qs, u"s1/t2"_qs} << -1;
        QTest::newRow("tool ran") << HeldExit::ToolRan << QStringList{u"s2/t1"_qs} << -1;
        QTest::newRow("tool-use id asked again")
            << HeldExit::Displaced << QStringList{u"s1/t1"_qs} << int(PermissionEndReason::Displaced);
        QTest::newRow("hooks switched off")
            << HeldExit::Released << all << int(PermissionEndReason::Released);
        QTest::newRow("server stopped") << HeldExit::ServerStopped << all << -1;
    }
    void everyWayOutClosesAndSaysWhy()
    {
        QFETCH(HeldExit, exit);
        QFETCH(QStringList, leaving);
        QFETCH(int, reported);
        ManualClock clock;
        const QDateTime now = clock.now();
        std::map<QString, std::unique_ptr<Client>> clients;
        for (const auto &[key, age] : {std::pair{u"s1/t1"_qs, 400}, {u"s1/t2"_qs, 100}, {u"s2/t1"_qs, 10}})
            clients[key] =
                std::make_unique<Client>(key.section(u'/', 0, 0), key.section(u'/', 1), now.addSecs(-age));

        struct Told
        {
            QStringList gone;
            HeldExit why;
            QStringList heldThen;
            bool allClosedThen = true;
        };
        QList<Told> told;
        HeldRequests *self = nullptr;
        HeldRequests table(clock, [&](const QList<PendingPermission> &gone, HeldExit why) {
            Told t{keys(gone), why, keys(self->all())}; // no lock is held: the table can be read
            for (const PendingPermission &p : gone) {
                const Client &client = *clients.at(p.sessionId + u'/' + p.toolUseId);
                t.allClosedThen &= client.connectionClosed() && client.watchClosed();
            }
            told << t;
        });
        self = &table;
        for (const auto &[key, client] : clients)
            table.hold(client->request);
        QVERIFY(told.isEmpty());

        std::unique_ptr<Client> again; // the request asked again, on a new connection
        switch (exit) {
        case HeldExit::Answered:
        case HeldExit::AnswerFailed:
            QCOMPARE(table.answer({u"s1"_qs, u"t1"_qs},
                                  [&](const PendingPermission &p) {
                                      // Handed over with its connection open.
                                      return exit == HeldExit::Answered &&
                                             ::write(p.clientSocket, "allow", 5) == 5;
                                  }),
                     std::optional(exit));
            break;
        case HeldExit::HungUp: {
            const int fd = clients.at(u"s1/t2"_qs)->request.clientSocket;
            table.endWhere([fd](const PendingPermission &p) { return p.clientSocket == fd; }, exit);
            break;
        }
        case HeldExit::ProcessGone: {
            const int fd = clients.at(u"s2/t1"_qs)->request.processFd;
            table.endWhere([fd](const PendingPermission &p) { return p.processFd == fd; }, exit);
            break;
        }
        case HeldExit::Expired: {
            const QDateTime cutoff = now.addSecs(-300);
            table.endWhere([cutoff](const PendingPermission &p) { return p.receivedAt < cutoff; }, exit);
            break;
        }
        case HeldExit::SessionStopped:
            table.endWhere([](const PendingPermission &p) { return p.sessionId == u"s1"; }, exit);
            break;
        case HeldExit::ToolRan:
            table.end({u"s2"_qs, u"t1"_qs}, exit);
            break;
        case HeldExit::Displaced:
            again = std::make_unique<Client>(u"s1"_qs, u"t1"_qs, now);
            table.hold(again->request);
            break;
        case HeldExit::Released:
        case HeldExit::ServerStopped:
            table.endAll(exit);
            break;
        }

        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0].why, exit);
        QCOMPARE(told[0].gone, leaving);
        QVERIFY2(told[0].allClosedThen, "told before the connections were closed");
        QStringList staying{u"s1/t1"_qs, u"s1/t2"_qs, u"s2/t1"_qs};
        for (const QString &key : leaving)
            staying.removeOne(key);
        if (again)
            staying = QStringList{u"s1/t1"_qs, u"s1/t2"_qs, u"s2/t1"_qs};
        QCOMPARE(told[0].heldThen, staying);
        QCOMPARE(keys(table.all()), staying);
        for (const auto &[key, client] : clients) {
            const bool left = leaving.contains(key);
            QVERIFY2(client->connectionClosed() == left, qPrintable(key));
            QVERIFY2(client->watchClosed() == left, qPrintable(key));
            // The answer reaches its own client, and none other.
            QCOMPARE(client->received(),
                     exit == HeldExit::Answered && key == u"s1/t1" ? QByteArray("allow") : QByteArray());
        }
        if (again)
            QVERIFY(!again->connectionClosed() && !again->watchClosed());
        const std::optional<PermissionEndReason> heard = halcyra::hooks::reportedReason(exit);
        QCOMPARE(heard ? int(*heard) : -1, reported);
    }
};

QTEST_GUILESS_MAIN(TstHeldRequests)
#include "tst_heldrequests.moc"
