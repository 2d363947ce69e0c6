#include "services/credentialstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra;
using namespace halcyra::services;

namespace {

const QByteArray kGood =
    R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-secret","subscriptionType":"pro"}})";

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class TestCredentialsFile : public QObject
{
    Q_OBJECT
private slots:
    // Every kind of thing that can stand at the credentials path, and what a
    // read makes of it. Whatever is refused is never read (a FIFO would block).
    void mapsWhatStandsAtThePath_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("exists");
        using S = CredentialsLoadStatus;
        QTest::newRow("missing") << "missing" << int(S::NotFound) << false;
        QTest::newRow("no .claude folder") << "no-folder" << int(S::NotFound) << false;
        QTest::newRow("good") << "good" << int(S::Success) << true;
        QTest::newRow("symlink to own good file") << "symlink-own" << int(S::Success) << true;
        QTest::newRow("bad JSON") << "bad-json" << int(S::InvalidBlob) << true;
        QTest::newRow("JSON without claudeAiOauth") << "no-oauth" << int(S::InvalidBlob) << true;
        QTest::newRow("directory") << "directory" << int(S::Denied) << false;
        QTest::newRow("FIFO") << "fifo" << int(S::Denied) << false;
        QTest::newRow("symlink to a FIFO") << "symlink-fifo" << int(S::Denied) << false;
        QTest::newRow("symlink to /dev/zero") << "symlink-device" << int(S::Denied) << false;
        if (::geteuid() == 0) {
            QTest::newRow("another user's file") << "other-owner" << int(S::Denied) << true;
            QTest::newRow("symlink to another user's file") << "symlink-other" << int(S::Denied) << true;
        } else {
            QTest::newRow("mode 000") << "unreadable" << int(S::Denied) << true;
        }
        QTest::newRow("too large") << "huge" << int(S::InvalidBlob) << true;
    }
    void mapsWhatStandsAtThePath()
    {
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(bool, exists);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString folder = home.path() + QStringLiteral("/.claude");
        const QString path = folder + QStringLiteral("/.credentials.json");
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        if (setup != u"no-folder")
            QVERIFY(QDir().mkpath(folder));
        const QByteArray target = QFile::encodeName(elsewhere);
        const QByteArray link = QFile::encodeName(path);

        if (setup == u"good" || setup == u"unreadable") {
            QVERIFY(writeFile(path, kGood));
            if (setup == u"unreadable")
                QVERIFY(::chmod(link.constData(), 0) == 0);
        } else if (setup == u"symlink-own") {
            QVERIFY(writeFile(elsewhere, kGood));
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"bad-json") {
            QVERIFY(writeFile(path, "{\"claudeAiOauth\": {\"accessToken\": "));
        } else if (setup == u"no-oauth") {
            QVERIFY(writeFile(path, R"({"accessToken":"t"})"));
        } else if (setup == u"directory") {
            QVERIFY(QDir().mkpath(path));
        } else if (setup == u"fifo") {
            QVERIFY(::mkfifo(link.constData(), 0600) == 0);
        } else if (setup == u"symlink-fifo") {
            QVERIFY(::mkfifo(target.constData(), 0600) == 0);
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"symlink-device") {
            QVERIFY(::symlink("/dev/zero", link.constData()) == 0);
        } else if (setup == u"other-owner") {
            QVERIFY(writeFile(path, kGood));
            QVERIFY(::chown(link.constData(), 65534, 65534) == 0);
        } else if (setup == u"symlink-other") {
            QVERIFY(writeFile(elsewhere, kGood));
            QVERIFY(::chown(target.constData(), 65534, 65534) == 0);
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"huge") {
            QVERIFY(writeFile(path, QByteArray(ClaudeCodeCredentialsFile::kMaxSize + 1, ' ')));
        }

        const ClaudeCodeCredentialsFile store(home.path());
        const CredentialsLoadResult result = store.load();
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.credentials.has_value(), status == int(CredentialsLoadStatus::Success));
        if (result.credentials)
            QCOMPARE(result.credentials->accessToken, QStringLiteral("sk-ant-oat01-secret"));
        QCOMPARE(store.itemExists(), exists);
    }
};

QTEST_GUILESS_MAIN(TestCredentialsFile)
#include "tst_credentialsfile.moc"
