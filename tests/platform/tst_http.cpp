#include "platform/http.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halcyra;

class TestHttp : public QObject
{
    Q_OBJECT

private slots:
    // Secrets go out only over HTTPS; plain HTTP is for a stand-in on this machine.
    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("why");
        const QString httpsOnly = u"only HTTPS is used (plain HTTP only on a loopback address)"_s;
        QTest::newRow("https") << u"https://api.example.com/v1"_s << true << QString();
        QTest::newRow("https, blanks around") << u"  https://api.example.com  "_s << true << QString();
        QTest::newRow("http on 127.0.0.1") << u"http://127.0.0.1:8080/x"_s << true << QString();
        QTest::newRow("http on 127.3.4.5") << u"http://127.3.4.5/"_s << true << QString();
        QTest::newRow("http on ::1") << u"http://[::1]:9000/"_s << true << QString();
        QTest::newRow("http on localhost") << u"http://localhost/"_s << true << QString();
        QTest::newRow("http elsewhere") << u"http://api.example.com/"_s << false << httpsOnly;
        QTest::newRow("http on a name like loopback")
            << u"http://127.0.0.1.example.com/"_s << false << httpsOnly;
        QTest::newRow("http on 0.0.0.0") << u"http://0.0.0.0/"_s << false << httpsOnly;
        QTest::newRow("other scheme on loopback") << u"ftp://127.0.0.1/"_s << false << httpsOnly;
        QTest::newRow("empty") << u"   "_s << false << u"not set in this build"_s;
        QTest::newRow("no host") << u"https:///path"_s << false << u"not a valid address"_s;
        QTest::newRow("not an address") << u"https://exa mple.com"_s << false << u"not a valid address"_s;
    }
    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QFETCH(QString, why);
        QString reason;
        const QUrl url = platform::checkedServiceUrl(address, &reason);
        QCOMPARE(url.isValid(), accepted);
        QCOMPARE(reason, why);
        if (accepted)
            QCOMPARE(url, QUrl(address.trimmed()));
    }

    // A service's 3xx is its answer unless following was asked for.
    void redirects_data()
    {
        QTest::addColumn<platform::Redirects>("redirects");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << platform::Redirects::Refused << 302 << QByteArray();
        QTest::newRow("followed") << platform::Redirects::Followed << 200 << QByteArray("moved here");
    }
    void redirects()
    {
        QFETCH(platform::Redirects, redirects);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QHttpServer server;
        quint16 port = 0;
        server.route(u"/old"_s, [&port](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::Found);
            responder.writeHeader("Location", "http://127.0.0.1:" + QByteArray::number(port) + "/new");
            responder.writeHeader("Content-Length", "0");
            responder.writeBody(QByteArray());
        });
        server.route(u"/new"_s, [] { return u"moved here"_s; });
        port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);

        QNetworkAccessManager network;
        QUrl url(u"http://127.0.0.1/old"_s);
        url.setPort(port);
        QNetworkReply *reply = network.get(platform::serviceRequest(url, std::chrono::seconds(5), redirects));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(halcyra::testing::scaledWaitMs(5000)));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(reply->readAll(), body);
        delete reply;
    }

    // A body past its cap ends the transfer with a failure that says so; a body
    // within it arrives whole.
    void replySizeCap_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("cut");
        QTest::newRow("endless, no length given") << u"endless"_s << true;
        QTest::newRow("endless, announced as small") << u"endless, length 100"_s << true;
        QTest::newRow("announced longer than the cap") << u"announced"_s << true;
        QTest::newRow("exactly the cap") << u"cap"_s << false;
    }
    void replySizeCap()
    {
        QFETCH(QString, body);
        QFETCH(bool, cut);
        constexpr qint64 cap = 64 * 1024;
        QHttpServer server;
        qint64 sent = 0;
        server.route(u"/answer"_s, [&](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            if (body == u"cap") {
                responder.write(QByteArray(cap, 'x'), "text/plain");
                return;
            }
            auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
            held->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
            held->writeHeader("Content-Type", "application/json");
            if (body == u"announced")
                held->writeHeader("Content-Length", "1000000000000");
            else if (body == u"endless, length 100")
                held->writeHeader("Content-Length", "100000000");
            else
                held->writeHeader("Connection", "close");
            QTcpSocket *socket = held->socket();
            socket->write("\r\n{\"access_token\":\"");
            auto *pump = new QTimer(socket);
            pump->setInterval(0);
            QObject::connect(pump, &QTimer::timeout, socket, [held, socket, &sent] {
                if (socket->bytesToWrite() < 256 * 1024)
                    sent += socket->write(QByteArray(16 * 1024, 'a'));
            });
            pump->start();
        });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QNetworkAccessManager network;
        QUrl url(u"http://127.0.0.1/answer"_s);
        url.setPort(port);
        QNetworkReply *reply = platform::limitReplySize(
            network.get(platform::serviceRequest(url, std::chrono::seconds(20))), cap);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(halcyra::testing::scaledWaitMs(15000)));
        QCOMPARE(platform::replyTooLarge(reply), cut);
        if (cut) {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QVERIFY(reply->readAll().size() <= cap + 64 * 1024);
            QCOMPARE(platform::replyTooLargeText(cap), u"the answer is larger than 64 KB"_s);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray(cap, 'x'));
        }
        delete reply;
    }

    // The limit covers the whole transfer: a service that never answers ends
    // the request instead of holding it for ever.
    void transferLimit()
    {
        QHttpServer server;
        std::optional<QHttpServerResponder> held;
        server.route(u"/slow"_s, [&held](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            held.emplace(std::move(responder));
        });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QNetworkAccessManager network;
        QUrl url(u"http://127.0.0.1/slow"_s);
        url.setPort(port);
        QNetworkReply *reply = network.get(platform::serviceRequest(url, std::chrono::milliseconds(200)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(halcyra::testing::scaledWaitMs(5000)));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
