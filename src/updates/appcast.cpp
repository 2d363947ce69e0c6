/*
 * Turns the bytes of an RSS update feed into UpdateItems. parseAppcast reads the XML once,
 * gathering the text of each item's fields into a RawItem while an item is open. At the item's
 * end, finish validates every field and yields either an UpdateItem or a reason that goes into
 * skipped. Only a document that is not RSS, or not well-formed XML, fails as a whole. newestItem
 * then picks the highest version from the parsed items.
 */
#include "appcast.h"

#include "updates/version.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace halcyra::updates {

namespace {

// A longer shown version skips the item rather than being cut.
constexpr qsizetype kMaxDisplayVersionLength = 64;

// Unvalidated text of one item; a field repeated inside an item keeps its last value.
struct RawItem
{
    QString title, version, displayVersion, url, length, signature;
    std::optional<QString> notes;
};

std::expected<UpdateItem, QString> finish(const RawItem &raw)
{
    // Messages name the item by its title, or by its version when the title is empty.
    const QString name = raw.title.isEmpty() ? raw.version : raw.title;
    if (raw.version.isEmpty())
        return std::unexpected(QStringLiteral("an item without a version"));
    if (!isReleaseVersion(raw.version))
        return std::unexpected(
            QStringLiteral("item %1: the version is not numbers joined by dots").arg(name));
    // A tab or an inner line break is Other_Control, so the shown version must be a single line;
    // its edges were already trimmed by the parser.
    if (raw.displayVersion.size() > kMaxDisplayVersionLength ||
        std::any_of(raw.displayVersion.cbegin(), raw.displayVersion.cend(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return std::unexpected(QStringLiteral("item %1: the shown version is not a short line").arg(name));
    UpdateItem item;
    item.version = raw.version;
    item.displayVersion = raw.displayVersion.isEmpty() ? raw.version : raw.displayVersion;
    item.releaseNotes = raw.notes;
    // A relative address such as "halcyra-1.4.2.tar.gz" is refused, since there is no base to
    // resolve it against.
    item.archiveUrl = QUrl(raw.url, QUrl::StrictMode);
    if (raw.url.isEmpty() || !item.archiveUrl.isValid() || item.archiveUrl.isRelative())
        return std::unexpected(QStringLiteral("item %1: no usable archive address").arg(name));
    bool ok = false;
    // "123" gives 123; "0", "-5" and "12 MB" all skip the item.
    item.length = raw.length.toLongLong(&ok);
    if (!ok || item.length <= 0)
        return std::unexpected(QStringLiteral("item %1: no usable archive length").arg(name));
    // Any character outside the base64 alphabet aborts decoding. 64 bytes is one ed25519
    // signature, 88 characters of base64.
    const auto decoded =
        QByteArray::fromBase64Encoding(raw.signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64)
        return std::unexpected(QStringLiteral("item %1: no usable signature").arg(name));
    item.signature = decoded.decoded;
    return item;
}

} // namespace

std::expected<Appcast, QString> parseAppcast(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    Appcast appcast;
    bool sawRss = false;
    std::optional<RawItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            const bool ours = reader.namespaceUri() == kAppcastNamespace;
            // The first element must be an rss with no namespace, or the whole feed fails.
            if (!sawRss) {
                if (name != u"rss" || !reader.namespaceUri().isEmpty())
                    return std::unexpected(QStringLiteral("the feed is not an RSS document"));
                sawRss = true;
                continue;
            }
            if (name == u"item" && !ours) {
                // Fields outside an item, such as the channel's own title, are ignored while item
                // is empty.
                item = RawItem{};
            } else if (item) {
                // IncludeChildElements keeps the text of any markup inside title and description.
                // The version fields use the default mode, where a child element is a reader error
                // that fails the whole feed.
                if (name == u"title" && !ours)
                    item->title = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                else if (name == u"description" && !ours)
                    item->notes = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                else if (name == u"version" && ours)
                    item->version = reader.readElementText().trimmed();
                else if (name == u"shortVersionString" && ours)
                    item->displayVersion = reader.readElementText().trimmed();
                else if (name == u"enclosure" && !ours) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    item->url = attributes.value(QStringLiteral("url")).toString().trimmed();
                    item->length = attributes.value(QStringLiteral("length")).toString().trimmed();
                    item->signature = attributes.value(kAppcastNamespace, QStringLiteral("edSignature"))
                                          .toString()
                                          .trimmed();
                }
            }
        } else if (reader.isEndElement() && item && reader.name() == u"item" &&
                   reader.namespaceUri().isEmpty()) {
            // A bad item costs only itself. reset keeps later stray fields from attaching to an
            // item already finished.
            auto finished = finish(*item);
            if (finished)
                appcast.items.append(*finished);
            else
                appcast.skipped.append(finished.error());
            item.reset();
        }
    }
    if (reader.hasError())
        return std::unexpected(QStringLiteral("the feed is not well-formed XML (line %1: %2)")
                                   .arg(reader.lineNumber())
                                   .arg(reader.errorString()));
    if (!sawRss)
        return std::unexpected(QStringLiteral("the feed is empty"));
    return appcast;
}

std::optional<UpdateItem> newestItem(const QList<UpdateItem> &items)
{
    std::optional<UpdateItem> best;
    for (const UpdateItem &item : items) {
        // best is replaced only when compareVersions returns more than 0, so on a tie the earlier
        // item stays. An empty list gives nullopt.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace halcyra::updates
