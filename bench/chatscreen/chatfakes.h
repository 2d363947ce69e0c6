#pragma once

// The chat screen's ports as the chat benchmarks need them: the history they
// are given, nothing sent, no panel to move; and the chat's view shown.

#include "chat/qml/chatscreenmodel.h"
#include "chat/qml/chatscreenports.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickView>

namespace halcyra::bench {

class ChatServices final : public chat::ChatSessionServices
{
public:
    model::ChatItemList items;
    std::optional<model::ChatItemList> history(const QString &) const override { return items; }
    bool isHistoryLoaded(const QString &) const override { return true; }
    void loadHistory(const QString &, const QString &, QObject *, std::function<void()> done) override
    {
        done();
    }
    std::optional<QString> agentDescription(const QString &, const QString &) const override { return {}; }
    std::optional<model::SessionState> session(const QString &) const override { return {}; }
    void answer(const model::PermissionReply &, QObject *) override {}
    void sendText(const QString &, const QString &, QObject *,
                  std::function<void(std::expected<void, QString>)>) override
    {
    }
    void focusTerminal(const model::SessionState &) override {}
};

class ChatPanel final : public chat::ChatNavigation
{
public:
    void exitChat() override {}
    void closePanel() override {}
};

// Shows the chat's view of `screen` in `view` (480x600), back once its first
// frame is drawn.
inline void showChatView(QQuickView &view, chat::ChatScreenModel &screen)
{
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(480, 600);
    view.setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(&screen)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Chat/ChatView.qml")));
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&drawn] { drawn = true; });
    view.show();
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace halcyra::bench
