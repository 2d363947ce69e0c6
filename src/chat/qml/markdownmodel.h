#pragma once

#include "chat/markdownblocks.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace halcyra::chat {

// The rows of one message for MarkdownText.qml, from the shared document
// cache: setting the text looks it up (parsing it the first time only). A
// text longer than `kBackgroundLength` is parsed and built on a worker
// thread; until its rows arrive the model is `pending` and holds the rows of
// the text before (none at first).
class MarkdownModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(int codePixelSize READ codePixelSize WRITE setCodePixelSize NOTIFY changed)
    // Off for a user's own prompt: a first line that opens with "@" is text.
    Q_PROPERTY(bool directives READ directives WRITE setDirectives NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)

public:
    // Above what a chat message lays out (MarkdownText's excerpt): a message is
    // parsed where it is shown, so its height is known when it is placed.
    static constexpr qsizetype kBackgroundLength = 128 * 1024;

    enum Role {
        KindRole = Qt::UserRole + 1,
        HtmlRole,
        LevelRole,
        CodeRole,
        InListItemRole,
        ContinuedRole,
        LastPieceRole,
        GapRole,
        GutterRole,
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
    bool pending() const { return m_pending; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Built;

signals:
    void changed();

private:
    struct Job;
    void rebuild();
    void apply(Built built);

    QString m_text;
    int m_codePixelSize = 13;
    bool m_directives = true;
    bool m_empty = true;
    bool m_pending = false;
    bool m_built = false;
    QList<markdown::Row> m_rows;
    std::shared_ptr<Job> m_job; // the background build in flight, if any
};

} // namespace halcyra::chat
