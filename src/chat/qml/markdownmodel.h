#pragma once

#include "chat/markdownblocks.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halcyra::chat {

// The rows of one message for MarkdownText.qml, from the shared document
// cache: setting the text looks it up (parsing it the first time only), where
// the message is shown, so its height is known when the chat places it (what
// one message lays out is bounded by MarkdownText.qml).
class MarkdownModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(int codePixelSize READ codePixelSize WRITE setCodePixelSize NOTIFY changed)
    // Off for a user's own prompt: a first line that opens with "@" is text.
    Q_PROPERTY(bool directives READ directives WRITE setDirectives NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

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

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Built;

signals:
    void changed();

private:
    void rebuild();
    void apply(Built built);

    QString m_text;
    int m_codePixelSize = 13;
    bool m_directives = true;
    bool m_empty = true;
    bool m_built = false;
    QList<markdown::Row> m_rows;
};

} // namespace halcyra::chat
