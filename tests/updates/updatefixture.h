/*
 * Builds the fixtures the update tests run against: gzip-compressed tar archives assembled in
 * memory with libarchive, a bare tar header that announces a huge file, and an ed25519 key from
 * libsodium that signs a release's version, length and SHA-256. Two loopback servers are provided.
 * FeedServer serves an appcast whose items point at its own /archives/ route, and the test edits
 * its feed, archives and redirects directly between requests. TrickleServer answers with a body
 * that arrives a byte at a time and never completes. TemporaryInstall lays out a versioned install
 * with a current symlink in a temporary folder that is removed with the object.
 */
#pragma once

#include "updates/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace halcyra::testing {

// One entry of a tar archive built in the test.
struct TarEntry
{
    // Hardlink is written as a regular-file header that carries a link target and no data; Dir and
    // Fifo carry neither a size nor data.
    enum Kind { File, Dir, Symlink, Hardlink, Fifo };
    QString path;
    Kind kind = File;
    QByteArray content;
    QString linkTarget;
    // Permission bits only; the file type comes from kind.
    int mode = 0644;
};

// Writes each entry in list order as a pax-restricted tar stream through gzip into a fixed 16 MiB
// buffer, so the compressed archive has to fit in it. A File entry's header announces
// content.size(), and its data follows only when content is non-empty, so an empty file is a
// header alone.
inline QByteArray makeTarGz(const QList<TarEntry> &entries)
{
    QByteArray out(16 * 1024 * 1024, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    // libarchive keeps used at the count of compressed bytes placed in out; it is read only after
    // archive_write_close has flushed the gzip trailer.
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const TarEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        // The temporary UTF-8 array lives to the end of the statement, and libarchive copies the
        // path into the entry.
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case TarEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case TarEntry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::File && !e.content.isEmpty())
            archive_write_data(a, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    // Drops the unused tail of the 16 MiB buffer.
    out.resize(qsizetype(used));
    return out;
}

// An ed25519 key pair made for the test.
struct SigningKey
{
    // Sized by libsodium's constants and filled by crypto_sign_keypair in the constructor, so each
    // SigningKey is a fresh random pair.
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};

    SigningKey()
    {
        // sodium_init returns a negative value only on failure; a later call from another
        // SigningKey returns 1 and goes on.
        if (sodium_init() < 0)
            qFatal("libsodium");
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                            reinterpret_cast<unsigned char *>(secretKey.data()));
    }
    QByteArray sign(const QByteArray &data) const
    {
        // A detached signature of crypto_sign_BYTES bytes; the null length pointer asks libsodium
        // not to report its length.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return signature;
    }
    // The signature a release carries: over its version, length and hash.
    QByteArray signRelease(const QString &version, const QByteArray &archive) const
    {
        // For version 2.0 and a 3-byte archive the signed text is four newline-ended lines:
        // halcyra-update 1, version 2.0, length 3, and sha256 followed by the 64 lowercase hex
        // digits of the digest.
        return sign("halcyra-update 1\nversion " + version.toUtf8() + "\nlength " +
                    QByteArray::number(archive.size()) + "\nsha256 " +
                    QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex() + "\n");
    }
};

// The start of a plain tar archive whose one file announces `size` bytes, of
// which only a block follows: an archive bomb's header, without the bomb.
inline QByteArray tarAnnouncing(const QByteArray &path, qint64 size)
{
    // A ustar header is one 512-byte block of fixed-offset fields; every byte put does not write
    // stays zero.
    QByteArray header(512, '\0');
    // Overwrites in place, so the header stays 512 bytes; the path has to fit the 100-byte name
    // field at offset 0.
    auto put = [&header](int offset, const QByteArray &field) {
        header.replace(offset, field.size(), field);
    };
    put(0, path);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Eleven octal digits and a NUL: a size of 1073741824 (1 GiB) is 8 to the tenth power, written
    // 10000000000.
    put(124, QByteArray::number(size, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    // The checksum is summed with its own eight bytes taken as spaces, as the format requires, and
    // is overwritten below.
    put(148, "        ");
    // Type flag 0 marks a regular file.
    put(156, "0");
    put(257, QByteArray("ustar\0", 6));
    put(263, "00");
    // Sum of all 512 header bytes taken as unsigned values.
    int sum = 0;
    for (char c : header)
        sum += uchar(c);
    // Six octal digits, a NUL and a space fill the eight-byte checksum field.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    // One block of data follows and the stream stops there, with no more data and no
    // end-of-archive blocks, so a reader that trusts the announced size runs out of input.
    return header + QByteArray(512, 'x');
}

// A server on 127.0.0.1 that answers every request with a 200 announcing
// `length` bytes, then sends one byte every 100 ms (or only what `send` is
// given) and never finishes.
class TrickleServer
{
public:
    // Listens on a loopback port the system picks, and url reads that port back from the server.
    // Without trickle the timer never starts, so the body grows only through explicit send calls.
    explicit TrickleServer(qint64 length, bool trickle = true) : m_length(length)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // Sockets come back parented to m_server, and the QPointer list notices if they are
            // deleted.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Request bytes accumulate per socket until the blank line that ends the
                    // headers arrives; no request body is waited for.
                    m_requests[socket] += socket->readAll();
                    // Each socket is answered once: its later bytes still accumulate but find it
                    // already in m_sockets.
                    if (!m_sockets.contains(socket) && m_requests[socket].contains("\r\n\r\n")) {
                        // The headers promise m_length bytes, and the first body byte, <, goes out
                        // with them, so after n ticks a client holds 1 + n body bytes.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                      "Content-Length: " +
                                      QByteArray::number(m_length) + "\r\n\r\n<");
                        m_sockets << socket;
                    }
                });
            }
        });
        // Each 100 ms tick sends one byte to every answered socket; the connection's context is
        // m_server, so ticks stop when the server is destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, &m_server, [this] { send(1); });
        if (trickle)
            m_timer.start(100);
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Requests answered so far.
    int answered() const { return int(m_sockets.size()); }
    // Sends `bytes` more of the body to every open request.
    void send(qint64 bytes)
    {
        // Skips sockets that were deleted or are no longer connected.
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->write(QByteArray(bytes, 'x'));
        }
    }

private:
    qint64 m_length;
    QTcpServer m_server;
    QTimer m_timer;
    // Raw request bytes per socket, kept for the life of the server.
    QHash<QTcpSocket *, QByteArray> m_requests;
    // Answered sockets in the order they were answered; answered() is its size.
    QList<QPointer<QTcpSocket>> m_sockets;
};

// The feed and its archives on 127.0.0.1.
class FeedServer
{
public:
    // The routes are fixed, and every hit on either route is counted whatever the answer. The test
    // changes feed, archives and redirects between requests.
    FeedServer()
    {
        m_server.route(QStringLiteral("/appcast.xml"), [this] {
            ++feedRequests;
            return QHttpServerResponse("application/rss+xml", feed);
        });
        m_server.route(QStringLiteral("/archives/<arg>"), [this](const QString &name) {
            ++archiveRequests;
            // A redirect wins over an archive of the same name: the answer is 302 Found with the
            // stored Location.
            if (redirects.contains(name)) {
                QHttpServerResponse response(QHttpServerResponder::StatusCode::Found);
                response.setHeader("Location", redirects.value(name).toUtf8());
                return response;
            }
            if (!archives.contains(name))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
            return QHttpServerResponse("application/gzip", archives.value(name));
        });
        // QHttpServer::listen returns the port it bound, which url uses; a failed listen returns
        // 0.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // A feed of one item per (version, archive name, length, signature).
    struct Item
    {
        QString version;
        QString archive;
        // Written as the enclosure's length attribute exactly as given, so it can differ from the
        // served archive's size.
        qint64 length;
        // Carried base64-encoded in the enclosure's h:edSignature attribute.
        QByteArray signature;
        // A null string leaves the description out; an empty, non-null one gives an empty CDATA
        // description.
        QString notes;
        QString archiveUrl; // overrides the server's own address
    };
    // Replaces feed with an RSS 2.0 document that binds the prefix h to
    // updates::kAppcastNamespace. Each item gives its version as the title, h:version and
    // h:shortVersionString. An empty list gives a titled channel with no items.
    void setFeed(const QList<Item> &items)
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                     "<rss version=\"2.0\" xmlns:h=\"%1\"><channel><title>Halcyra</title>\n")
                          .arg(updates::kAppcastNamespace);
        for (const Item &item : items) {
            // Without an override the enclosure points at this server's /archives/<archive>, which
            // the redirects and archives tables answer.
            const QString archiveUrl = item.archiveUrl.isEmpty()
                                           ? url(QStringLiteral("/archives/") + item.archive).toString()
                                           : item.archiveUrl;
            xml += QStringLiteral("<item><title>Version %1</title><h:version>%1</h:version>"
                                  "<h:shortVersionString>%1</h:shortVersionString>")
                       .arg(item.version);
            if (!item.notes.isNull())
                xml += QStringLiteral("<description><![CDATA[%1]]></description>").arg(item.notes);
            xml += QStringLiteral(
                       "<enclosure url=\"%1\" length=\"%2\" type=\"application/gzip\" h:edSignature=\"%3\"/>"
                       "</item>\n")
                       .arg(archiveUrl)
                       .arg(item.length)
                       .arg(QString::fromLatin1(item.signature.toBase64()));
        }
        xml += QStringLiteral("</channel></rss>\n");
        feed = xml.toUtf8();
    }

    QByteArray feed;
    QHash<QString, QByteArray> archives;
    QHash<QString, QString> redirects;
    int feedRequests = 0;
    int archiveRequests = 0;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

// A versioned install in a temporary folder: versions/<version>/bin/halcyra
// and current -> versions/<version>.
struct TemporaryInstall
{
    // Declared before root, which is initialised from it; members are initialised in declaration
    // order.
    QTemporaryDir dir;
    QString root = dir.filePath(QStringLiteral("prefix"));

    // Writes versions/<version>/bin/halcyra holding the text installed <version>, readable,
    // writable and executable by the owner only, then links current to that version's folder.
    explicit TemporaryInstall(const QString &version)
    {
        const QString bin = root + QStringLiteral("/versions/") + version + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile exe(bin + QStringLiteral("/halcyra"));
        if (!exe.open(QIODevice::WriteOnly))
            qFatal("cannot write the installed executable");
        exe.write("installed " + version.toUtf8());
        exe.close();
        exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The link target is relative, so current resolves inside root wherever the temporary
        // folder lies.
        QFile::link(QStringLiteral("versions/") + version, root + QStringLiteral("/current"));
    }
    QString executable(const QString &version) const
    {
        return root + QStringLiteral("/versions/") + version + QStringLiteral("/bin/halcyra");
    }
    // QFileInfo resolves the relative link to an absolute path under root, such as root +
    // /versions/<version>.
    QString currentTarget() const { return QFileInfo(root + QStringLiteral("/current")).symLinkTarget(); }
};

} // namespace halcyra::testing
