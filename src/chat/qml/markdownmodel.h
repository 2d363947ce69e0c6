#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halcyra::chat {

// The blocks of one message for MarkdownText.qml, from the shared document
// cache: setting the text looks it up (parsing it the first time only).
class MarkdownModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(int codePixelSize READ codePixelSize WRITE setCodePixelSize NOTIFY changed)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    explicit MarkdownModel(QObject *parent = nullptr) : QObject(parent) {}

    QString text() const { return m_text; }
    void setText(const QString &text);
    int codePixelSize() const { return m_codePixelSize; }
    void setCodePixelSize(int size);
    QVariantList blocks() const { return m_blocks; }
    bool empty() const { return m_empty; }

signals:
    void changed();

private:
    void rebuild();

    QString m_text;
    int m_codePixelSize = 13;
    QVariantList m_blocks;
    bool m_empty = true;
};

} // namespace halcyra::chat
