#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace halcyra::updates {

// The XML namespace of the feed's own elements and attributes.
inline const QString kAppcastNamespace = QStringLiteral("https://halcyra.app/xml/appcast");

// One offered update: an <item> of the RSS feed.
//   <item>
//     <title>…</title>
//     <h:version>1.4.2</h:version>                    machine version, orders offers
//     <h:shortVersionString>1.4.2</h:shortVersionString>   shown to people (default: version)
//     <description>release notes, plain text</description>   optional
//     <enclosure url="https://…/halcyra-1.4.2.tar.gz" length="123" h:edSignature="base64"/>
//   </item>
// The version is numbers joined by dots; the shown version a line of at most
// 64 characters. The signature is that of the release manifest (archive.h) of
// the version, the length and the archive's SHA-256.
struct UpdateItem
{
    QString version;
    QString displayVersion;
    std::optional<QString> releaseNotes;
    QUrl archiveUrl;
    qint64 length = 0;
    QByteArray signature; // 64 bytes, ed25519

    bool operator==(const UpdateItem &) const = default;
};

struct Appcast
{
    QList<UpdateItem> items;
    // Items left out, each with why (missing field, bad signature text, ...).
    QStringList skipped;
};

// Parses the feed. An item that lacks a field or carries an unusable one is
// skipped (and named in `skipped`); a document that is not an RSS feed is an error.
std::expected<Appcast, QString> parseAppcast(const QByteArray &xml);

// The item with the highest version, if any.
std::optional<UpdateItem> newestItem(const QList<UpdateItem> &items);

} // namespace halcyra::updates
