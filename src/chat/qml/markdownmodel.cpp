#include "chat/qml/markdownmodel.h"

#include "chat/documentcache.h"
#include "ui/theme/palette.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QThreadPool>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace halcyra::chat {

struct MarkdownModel::Built
{
    bool empty = true;
    QList<markdown::Row> rows;
};

namespace {

MarkdownModel::Built build(const QString &text, int codePixelSize, bool directives)
{
    const auto document = markdown::DocumentCache::shared().document(text, {directives});
    return {document->isEmpty(), markdown::rowsOf(*document, {codePixelSize})};
}

QString kindName(markdown::Block::Kind kind)
{
    using Kind = markdown::Block::Kind;
    switch (kind) {
    case Kind::paragraph:
        return QStringLiteral("paragraph");
    case Kind::heading:
        return QStringLiteral("heading");
    case Kind::codeBlock:
        return QStringLiteral("code");
    case Kind::quote:
        return QStringLiteral("quote");
    case Kind::list:
        return QStringLiteral("list");
    case Kind::divider:
        return QStringLiteral("divider");
    }
    return {};
}

const QHash<int, QByteArray> &rowRoleNames()
{
    static const QHash<int, QByteArray> roles{{MarkdownModel::KindRole, "kind"},
                                              {MarkdownModel::HtmlRole, "html"},
                                              {MarkdownModel::LevelRole, "level"},
                                              {MarkdownModel::CodeRole, "code"},
                                              {MarkdownModel::InListItemRole, "inListItem"},
                                              {MarkdownModel::ContinuedRole, "continued"},
                                              {MarkdownModel::LastPieceRole, "lastPiece"},
                                              {MarkdownModel::GapRole, "gap"},
                                              {MarkdownModel::InsetRole, "inset"},
                                              {MarkdownModel::QuotedRole, "quoted"},
                                              {MarkdownModel::BarsRole, "bars"},
                                              {MarkdownModel::MarkersRole, "markers"},
                                              {MarkdownModel::MarkerPlacesRole, "markerPlaces"},
                                              {MarkdownModel::PlainRole, "plain"}};
    return roles;
}

// A run with no styles, as the text it shows (its escapes and line breaks
// undone); null when the run has any other markup. Such a run is drawn as
// plain text, which lays out at a fraction of rich text's cost (a list of
// short items is mostly such runs).
QVariant plainRun(const QString &html)
{
    static const QLatin1StringView lineBreak("<br/>");
    QString plain;
    plain.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'<') {
            if (QStringView(html).mid(i, lineBreak.size()) != lineBreak)
                return {};
            plain += u'\n';
            i += lineBreak.size() - 1;
        } else if (c == u'&') {
            static const std::pair<QLatin1StringView, char16_t> entities[] = {
                {QLatin1StringView("&lt;"), u'<'},
                {QLatin1StringView("&gt;"), u'>'},
                {QLatin1StringView("&amp;"), u'&'},
                {QLatin1StringView("&quot;"), u'"'}};
            bool known = false;
            for (const auto &[entity, character] : entities) {
                if (QStringView(html).mid(i, entity.size()) == entity) {
                    plain += QChar(character);
                    i += entity.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known)
                return {};
        } else {
            plain += c;
        }
    }
    return plain;
}

// What a run of rich text shows: its characters outside tags (an entity is
// one) and the lines its breaks start.
MarkdownModel::RowText runText(const QString &html)
{
    MarkdownModel::RowText text;
    bool inTag = false;
    bool inEntity = false;
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (inTag) {
            if (c == u'>')
                inTag = false;
        } else if (c == u'<') {
            inTag = true;
            text.breaks += QStringView(html).mid(i + 1, 3) == u"br/";
        } else if (inEntity) {
            inEntity = c != u';';
        } else {
            inEntity = c == u'&';
            ++text.characters;
        }
    }
    return text;
}

// A code row's lines; for the others, what their run shows.
MarkdownModel::RowText rowText(const markdown::Row &row)
{
    MarkdownModel::RowText text;
    if (row.kind != markdown::Block::Kind::codeBlock)
        text = runText(row.html);
    else
        text = {row.code.size(), int(row.code.count(u'\n') + (row.code.endsWith(u'\n') ? 0 : 1))};
    for (const markdown::Row::Gutter &level : row.gutter)
        text.inset += MarkdownModel::columnWidth(level);
    return text;
}

QList<MarkdownModel::Part> partsOf(const QList<MarkdownModel::RowText> &texts)
{
    QList<MarkdownModel::Part> parts;
    qsizetype text = 0;
    int lines = 0;
    for (int i = 0; i < texts.size(); ++i) {
        if (parts.isEmpty() || parts.last().count >= MarkdownModel::kPartRows ||
            text >= MarkdownModel::kPartText || lines >= MarkdownModel::kPartLines) {
            parts.append({i, 0});
            text = 0;
            lines = 0;
        }
        ++parts.last().count;
        text += texts[i].characters;
        lines += texts[i].breaks + 1;
    }
    return parts;
}

} // namespace

MarkdownModel::MarkdownModel(QObject *parent)
    : QAbstractListModel(parent), m_wanted(std::make_shared<std::atomic<quint64>>(0))
{
}

MarkdownModel::~MarkdownModel()
{
    m_wanted->store(0); // no build is 0: a worker's rows for this model are dropped
}

void MarkdownModel::setText(const QString &text)
{
    if (text == m_text && m_built)
        return;
    m_text = text;
    rebuild();
}

void MarkdownModel::setCodePixelSize(int size)
{
    if (size == m_codePixelSize)
        return;
    m_codePixelSize = size;
    rebuild();
}

void MarkdownModel::setDirectives(bool on)
{
    if (on == m_directives)
        return;
    m_directives = on;
    rebuild();
}

void MarkdownModel::rebuild()
{
    m_built = true;
    const quint64 wanted = m_wanted->load() + 1;
    m_wanted->store(wanted);
    const markdown::ParseOptions options{m_directives};
    if (m_text.size() <= kParsedHere || markdown::DocumentCache::shared().find(m_text, options)) {
        apply(build(m_text, m_codePixelSize, m_directives));
        return;
    }
    // Parsed on a worker of Qt's shared pool (its threads end with the
    // application, which waits for them); the rows come back to the GUI
    // thread, where this model is checked to still want them before it is
    // touched (it sets its build to 0 as it goes).
    if (!m_pending) {
        m_pending = true;
        emit changed();
    }
    QThreadPool::globalInstance()->start([this, wanted, want = m_wanted, text = m_text,
                                          codePixelSize = m_codePixelSize, directives = m_directives] {
        if (want->load() != wanted)
            return; // another text came, or the model went, before the parse began
        Built built = build(text, codePixelSize, directives);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, wanted, want, built = std::move(built)]() mutable {
                if (want->load() != wanted)
                    return;
                emit rowsArriving();
                apply(std::move(built));
            },
            Qt::QueuedConnection);
    });
}

void MarkdownModel::apply(Built built)
{
    m_pending = false;
    beginResetModel();
    m_rows = std::move(built.rows);
    m_rowTexts.clear();
    m_rowTexts.reserve(m_rows.size());
    for (const markdown::Row &row : std::as_const(m_rows))
        m_rowTexts.append(rowText(row));
    m_parts = partsOf(m_rowTexts);
    m_empty = built.empty;
    ++m_revision;
    endResetModel();
    emit changed();
}

int MarkdownModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QList<MarkdownModel::Marker> MarkdownModel::markersOf(const markdown::Row &row)
{
    QList<Marker> markers;
    int x = 0;
    for (const markdown::Row::Gutter &level : row.gutter) {
        if (!level.quote && !level.marker.isEmpty())
            markers.append({level.marker, x, level.ordered ? 20 : 12,
                            level.ordered ? Qt::AlignRight : Qt::AlignHCenter});
        x += columnWidth(level);
    }
    return markers;
}

void MarkdownModel::measureFont(int pixelSize) const
{
    if (m_metrics.pixelSize == pixelSize)
        return;
    QFont body;
    body.setPixelSize(pixelSize);
    QFont heading = body;
    heading.setBold(true);
    QFont code(ui::theme::monoFamily());
    code.setPixelSize(ui::theme::bodySmallSize);
    m_metrics = {pixelSize, std::max<qreal>(1, QFontMetricsF(body).averageCharWidth()),
                 QFontMetricsF(heading).lineSpacing(), QFontMetricsF(code).lineSpacing()};
}

qreal MarkdownModel::pendingHeight(qreal width, int pixelSize) const
{
    if (!m_pending || pixelSize <= 0 || width <= 0)
        return 0;
    measureFont(pixelSize);
    // Each line of the text wrapped as a paragraph's (MarkdownBlock.qml's
    // line height); the blank lines between paragraphs as their gaps.
    const qreal perLine = std::max<qreal>(1, std::floor(width / m_metrics.characterWidth));
    const qreal lineHeight = pixelSize * 1.2 + 4;
    qreal height = 0;
    for (const QStringView line : QStringView(m_text).tokenize(u'\n'))
        height += line.trimmed().isEmpty() ? 12 : std::ceil(qreal(line.size()) / perLine) * lineHeight;
    return height;
}

qreal MarkdownModel::partHeight(int index, qreal width, int pixelSize) const
{
    // Nothing to guess from before the view has its width.
    if (index < 0 || index >= m_parts.size() || pixelSize <= 0 || width <= 0)
        return 0;
    measureFont(pixelSize);

    // The sizes below are MarkdownBlock.qml's: its paragraphs' line height
    // and its code boxes' padding.
    qreal height = 0;
    const Part part = m_parts[index];
    for (int i = part.first; i < part.first + part.count; ++i) {
        const markdown::Row &row = m_rows[i];
        const RowText &text = m_rowTexts[i];
        const qreal perLine = std::max<qreal>(1, std::floor((width - text.inset) / m_metrics.characterWidth));
        height += row.gap;
        switch (row.kind) {
        case markdown::Block::Kind::codeBlock:
            height += text.breaks * m_metrics.codeLine + (row.continued ? 0 : 10) + (row.lastPiece ? 10 : 0);
            break;
        case markdown::Block::Kind::divider:
            height += 9;
            break;
        default: {
            const qreal lines = std::max<qreal>(1, std::ceil(qreal(text.characters) / perLine)) + text.breaks;
            const bool tight = row.inListItem || !row.gutter.isEmpty();
            height +=
                lines * (row.kind == markdown::Block::Kind::heading ? m_metrics.headingLine
                                                                    : pixelSize * 1.2 + (tight ? 0 : 4));
        }
        }
    }
    return height;
}

QVariant MarkdownModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const markdown::Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return kindName(row.kind);
    case HtmlRole:
        return row.html;
    case PlainRole: {
        // Only where rich text's lines are as tall as plain text's: in a
        // list item or a quote (MarkdownBlock.qml's tight line height).
        const bool tight = row.inListItem || data(index, QuotedRole).toBool();
        return row.kind == markdown::Block::Kind::paragraph && tight ? plainRun(row.html) : QVariant();
    }
    case LevelRole:
        return row.level;
    case CodeRole:
        return row.code;
    case InListItemRole:
        return row.inListItem;
    case ContinuedRole:
        return row.continued;
    case LastPieceRole:
        return row.lastPiece;
    case GapRole:
        return row.gap;
    case InsetRole:
        return m_rowTexts[index.row()].inset;
    case QuotedRole:
        return std::any_of(row.gutter.cbegin(), row.gutter.cend(),
                           [](const markdown::Row::Gutter &level) { return level.quote; });
    case BarsRole: {
        // Every quote's bar; a list item's column is only room, which the
        // inset makes.
        QVariantList bars;
        int x = 0;
        for (const markdown::Row::Gutter &level : row.gutter) {
            if (level.quote)
                bars.append(QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("first"), level.first}});
            x += columnWidth(level);
        }
        return bars;
    }
    case MarkersRole: {
        QStringList texts;
        for (const Marker &marker : markersOf(row))
            texts.append(marker.text);
        return texts.join(u'\n');
    }
    case MarkerPlacesRole: {
        // Each marker's line as MarkdownBlock.qml places it: the point it
        // aligns on in its column (a bullet's centre, a number's right end)
        // and the share of its width that stands before that point.
        QVariantList places;
        for (const Marker &marker : markersOf(row)) {
            const bool right = marker.align == Qt::AlignRight;
            places << (right ? marker.x + marker.slot : marker.x + marker.slot / 2.0) << (right ? 1.0 : 0.5);
        }
        return places;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownModel::roleNames() const
{
    return rowRoleNames();
}

MarkdownPart::MarkdownPart(QObject *parent) : QAbstractListModel(parent) {}

void MarkdownPart::setDocument(MarkdownModel *document)
{
    if (document == m_document)
        return;
    disconnect(m_rebuilt);
    m_document = document;
    if (document)
        m_rebuilt = connect(document, &MarkdownModel::modelReset, this, &MarkdownPart::reset);
    reset();
    emit partChanged();
}

void MarkdownPart::setPart(int part)
{
    if (part == m_part)
        return;
    m_part = part;
    reset();
    emit partChanged();
}

void MarkdownPart::reset()
{
    beginResetModel();
    m_range = m_document ? m_document->part(m_part) : MarkdownModel::Part();
    endResetModel();
}

int MarkdownPart::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_range.count;
}

QVariant MarkdownPart::data(const QModelIndex &index, int role) const
{
    if (!m_document || !index.isValid() || index.row() >= m_range.count)
        return {};
    return m_document->data(m_document->index(m_range.first + index.row()), role);
}

QHash<int, QByteArray> MarkdownPart::roleNames() const
{
    return rowRoleNames();
}

} // namespace halcyra::chat
