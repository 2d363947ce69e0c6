// The chat's message list: the merge of a publication that adds (or takes
// back) the newest item, for short and long chats, and opening a chat: the
// rows built for the first frame and the time to it.
#include "../benchmain.h"
#include "chat/qml/chatmessagelistmodel.h"
#include "chat/qml/chatscreenmodel.h"
#include "chatfakes.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <chrono>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

using namespace halcyra;

namespace {

model::ChatItemList chat(qsizetype count)
{
    model::ChatItemList list;
    for (qsizetype i = 0; i < count; ++i) {
        const QString id = QStringLiteral("item-") + QString::number(i);
        if (i % 3 == 2) {
            model::ToolCallItem tool;
            tool.name = QStringLiteral("Read");
            tool.status = model::ToolStatus::success;
            tool.input.insert(QStringLiteral("file_path"), QStringLiteral("/src/file.cpp"));
            list.append({id, model::ChatHistoryItemType(tool), {}});
        } else {
            list.append({id,
                         model::ChatHistoryItemType(model::AssistantChatText{
                             QStringLiteral("A reply with **some** Markdown, number ") + QString::number(i)}),
                         {}});
        }
    }
    return list;
}

// One publication that adds the newest item, then one that takes it back.
void BM_MergeNewestItem(benchmark::State &state)
{
    const model::ChatItemList base = chat(state.range(0));
    model::ChatItemList longer = base;
    longer.append(
        {QStringLiteral("new"), model::ChatHistoryItemType(model::UserChatText{QStringLiteral("hi")}), {}});
    chat::ChatMessageListModel model;
    model.setItems(base);
    for (auto _ : state) {
        model.setItems(longer);
        model.setItems(base);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MergeNewestItem)->Arg(50)->Arg(5000);

using Services = bench::ChatServices;
using Navigation = bench::ChatPanel;

int countRows(QQuickItem *item)
{
    int rows = 0;
    for (QQuickItem *child : item->childItems())
        rows +=
            child->inherits("MessageItem_QMLTYPE_0") ||
            QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("MessageItem"));
    return rows;
}

// Opening the chat: the view, its list and the rows of the first frame.
void BM_OpenChat(benchmark::State &state)
{
    Services services;
    services.items = chat(state.range(0));
    Navigation navigation;
    const model::SessionState session =
        model::SessionState::create(QStringLiteral("s"), QStringLiteral("/p"), {});
    int rows = 0;
    for (auto _ : state) {
        chat::ChatScreenModel screen(session, services, navigation, platform::systemClock());
        QQuickView view;
        bench::showChatView(view, screen);
        state.PauseTiming();
        if (auto *list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("messageList")))
            rows = countRows(list->property("contentItem").value<QQuickItem *>());
        state.ResumeTiming();
    }
    state.counters["rows_built"] = rows;
}
BENCHMARK(BM_OpenChat)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
