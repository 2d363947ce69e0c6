#pragma once

// The chat screen's ports as the chat benchmarks need them: the history they
// are given, nothing sent, no panel to move.

#include "chat/qml/chatscreenports.h"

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

} // namespace halcyra::bench
