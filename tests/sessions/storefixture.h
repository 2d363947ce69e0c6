/*
 * Sets up a SessionStore that runs synchronously on the test thread, with a manual clock, a fake
 * process table and real caches under a temporary folder. The members are built in the order they
 * are declared, so the folder exists before the caches take paths in it, and the clock, table,
 * caches and parser all exist before the store receives them as its services. The constructor
 * records every published session list and every detection signal, in the order they arrive, so
 * tests can check what the store emitted. The state, item and status helpers read the store's
 * current sessions back, and the free functions build the chat items, messages and tool-use blocks
 * that tests feed in.
 */
#pragma once

#include "fakeprocesstable.h"
#include "manualclock.h"
#include "sessionbuilders.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "temporaryhome.h"
#include "transcripts/conversationparser.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace halcyra::testing {

// A store on the test's own thread with a manual clock, a fake process table,
// real caches in a temporary folder and the real transcript parser.
struct StoreFixture
{
    // Declared first because the two caches below build their file paths from it, and members are
    // initialised in declaration order.
    QTemporaryDir stateDir;
    ManualClock clock;
    FakeProcessTable processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{clock};
    sessions::SessionStore store{
        sessions::SessionStoreServices{clock, processes, focusCache, summaries, parser}};
    // One entry per sessionsPublished emission, oldest first.
    QList<sessions::SessionList> publications;
    QList<std::pair<QString, int>> detections;

    StoreFixture()
    {
        // The lambdas have no context object, so they run as soon as the store emits. Both lists
        // are therefore filled before the call that caused the emission returns.
        QObject::connect(&store, &sessions::SessionStore::sessionsPublished,
                         [this](const sessions::SessionList &list) { publications.append(list); });
        QObject::connect(&store, &sessions::SessionStore::sessionDetected,
                         [this](const QString &app, int count) {
                             detections.append({app, count});
                         });
    }

    // The session must exist, because the result is dereferenced without a check.
    model::SessionState state(const QString &id = QStringLiteral("s1")) const { return *store.session(id); }
    // Scans the session's chat items in order and returns the first one whose id matches, or
    // nullopt if none does.
    std::optional<model::ChatHistoryItem> item(const QString &id,
                                               const QString &session = QStringLiteral("s1")) const
    {
        for (const auto &item : state(session).chatItems) {
            if (item.id == id)
                return item;
        }
        return std::nullopt;
    }
    std::optional<model::ToolStatus> status(const QString &id) const
    {
        // Always looks in the default session "s1".
        const auto found = item(id);
        // Gives nullopt both when the item is missing and when it is not a tool call.
        return found && found->toolCall() ? std::optional(found->toolCall()->status) : std::nullopt;
    }
};

inline model::ChatHistoryItem toolItem(const QString &id, model::ToolStatus status,
                                       const QDateTime &timestamp)
{
    model::ToolCallItem call;
    // The tool name comes from the id, so id "t1" gives the name "Toolt1".
    call.name = QStringLiteral("Tool") + id;
    call.status = status;
    return model::ChatHistoryItem{id, call, timestamp};
}

inline model::ChatMessage message(const QString &id, model::ChatRole role, const QDateTime &timestamp,
                                  QList<model::MessageBlock> blocks)
{
    return model::ChatMessage{id, role, timestamp, std::move(blocks)};
}

inline model::MessageBlock toolUse(const QString &id, const QString &name = QStringLiteral("Bash"))
{
    model::ToolUseBlock block;
    block.id = id;
    block.name = name;
    // Every block carries the same input, command "ls". Only the id and the name vary between
    // blocks.
    block.input.insert(QStringLiteral("command"), QStringLiteral("ls"));
    return block;
}

} // namespace halcyra::testing
