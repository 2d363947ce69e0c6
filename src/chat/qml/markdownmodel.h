#pragma once

#include "chat/markdownblocks.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

namespace halcyra::chat {

// The rows of one message for MarkdownText.qml, from the shared document
// cache: setting the text looks it up (parsing it the first time only), where
// the message is shown (what one message lays out is bounded by
// MarkdownText.qml). A text of more than `kParsedHere` characters that the
// cache does not hold yet is parsed on a worker thread, so that no message,
// whatever its shape, holds the GUI thread: meanwhile the model is `pending`
// (keeping the rows of the text before, if any; the view stands at
// `pendingHeight`), and `rowsArriving` comes right before its rows do. The
// rows come in parts of a few rows each, which the view makes once they come
// near the screen (`MarkdownPart`); a part not made yet takes the height
// `partHeight` guesses for it.
class MarkdownModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(int codePixelSize READ codePixelSize WRITE setCodePixelSize NOTIFY changed)
    // Off for a user's own prompt: a first line that opens with "@" is text.
    Q_PROPERTY(bool directives READ directives WRITE setDirectives NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(int partCount READ partCount NOTIFY changed)
    // Counts the rebuilds: a binding over `partHeight` reads it to follow them.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // The text is being parsed off the GUI thread; its rows are not there yet.
    Q_PROPERTY(bool pending READ pending NOTIFY changed)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        HtmlRole,
        LevelRole,
        CodeRole,
        InListItemRole,
        ContinuedRole,
        LastPieceRole,
        GapRole,
        InsetRole,
        QuotedRole,
        BarsRole,
        MarkersRole,
        MarkerPlacesRole,
        PlainRole,
    };

    explicit MarkdownModel(QObject *parent = nullptr);
    ~MarkdownModel() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    int codePixelSize() const { return m_codePixelSize; }
    void setCodePixelSize(int size);
    bool directives() const { return m_directives; }
    void setDirectives(bool on);
    bool empty() const { return m_empty; }
    int revision() const { return m_revision; }
    bool pending() const { return m_pending; }
    // The most characters of a text parsed where it is set, on the GUI thread
    // (a few milliseconds at most, whatever the shape); a longer one goes to
    // a worker unless the cache holds it.
    static constexpr qsizetype kParsedHere = 2000;
    // About how high the pending text lays out at `width` in the body font of
    // `pixelSize`, as its paragraphs would.
    Q_INVOKABLE qreal pendingHeight(qreal width, int pixelSize) const;

    // A part ends after `kPartRows` rows, or once its rows hold `kPartText`
    // characters of text or `kPartLines` lines (a row's line breaks and its
    // first line): a list of short lines is as tall as wrapped text of many
    // more characters, and a part far taller than the screen builds rows
    // nobody sees.
    static constexpr int kPartRows = 12;
    static constexpr qsizetype kPartText = 1500;
    static constexpr int kPartLines = 24;
    struct Part
    {
        int first = 0;
        int count = 0;
    };
    // What a row shows, measured once per rebuild: the characters of its run
    // (or code) and the line breaks in it (a code row: its lines), and how far
    // its gutter pushes it to the right.
    struct RowText
    {
        qsizetype characters = 0;
        int breaks = 0;
        int inset = 0;
    };
    // The gutter's columns: a quote's bar in 10 px, a list item's marker in
    // 12 px (a number's in 20 px) with 6 px after it.
    static int columnWidth(const markdown::Row::Gutter &level)
    {
        return level.quote ? 10 : (level.ordered ? 20 : 12) + 6;
    }
    // The markers a row draws: those of the items it starts (an item's
    // later rows draw none), outermost first, each in its column (from
    // `x`): a number right-aligned in the column's 20 px, a bullet centred
    // in its 12 px, 6 px before the next column. A row starts several items
    // when an item's first block is a list ("- 1. - x"); however many, the
    // row draws them as one text, a marker to a line, each line placed in
    // its column (the `markers` and `markerPlaces` roles).
    struct Marker
    {
        QString text;
        int x = 0;
        int slot = 12;
        Qt::Alignment align = Qt::AlignHCenter;
        friend bool operator==(const Marker &, const Marker &) = default;
    };
    static QList<Marker> markersOf(const markdown::Row &row);
    int partCount() const { return int(m_parts.size()); }
    Part part(int index) const { return index >= 0 && index < m_parts.size() ? m_parts[index] : Part(); }
    // About how high part `index` lays out at `width` in the body font of
    // `pixelSize` (code in the theme's monospaced font).
    Q_INVOKABLE qreal partHeight(int index, qreal width, int pixelSize) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Built;

signals:
    void changed();
    // The rows of a text parsed on a worker are about to replace what the
    // view showed meanwhile.
    void rowsArriving();

private:
    void rebuild();
    void apply(Built built);
    void measureFont(int pixelSize) const;

    QString m_text;
    int m_codePixelSize = 13;
    bool m_directives = true;
    bool m_empty = true;
    bool m_built = false;
    bool m_pending = false;
    int m_revision = 0;
    // The build whose rows are wanted: a worker's rows for any other (an
    // earlier text, or a model gone) are dropped. Written on the GUI thread.
    std::shared_ptr<std::atomic<quint64>> m_wanted;
    QList<markdown::Row> m_rows;
    QList<RowText> m_rowTexts; // beside m_rows
    QList<Part> m_parts;
    // The fonts' measures `partHeight` last used, by body pixel size.
    struct Metrics
    {
        int pixelSize = 0;
        qreal characterWidth = 1;
        qreal headingLine = 0;
        qreal codeLine = 0;
    };
    mutable Metrics m_metrics;
};

// The rows of one part of a MarkdownModel, with the same roles.
class MarkdownPart : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halcyra::chat::MarkdownModel *document READ document WRITE setDocument NOTIFY partChanged)
    Q_PROPERTY(int part READ part WRITE setPart NOTIFY partChanged)

public:
    explicit MarkdownPart(QObject *parent = nullptr);

    MarkdownModel *document() const { return m_document; }
    void setDocument(MarkdownModel *document);
    int part() const { return m_part; }
    void setPart(int part);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void partChanged();

private:
    void reset();

    QPointer<MarkdownModel> m_document;
    QMetaObject::Connection m_rebuilt;
    int m_part = 0;
    MarkdownModel::Part m_range;
};

} // namespace halcyra::chat
