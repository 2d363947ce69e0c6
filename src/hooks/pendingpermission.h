#pragma once

#include "model/hookevent.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace halcyra::hooks {

// A permission request whose connection the socket server holds open until
// the user answers, the request expires or it is closed as moot.
struct PendingPermission
{
    QString sessionId;
    QString toolUseId;      // the event's own id, or the one paired from a PreToolUse
    int clientSocket = -1;  // open, unanswered connection to the hook script
    model::HookEvent event; // as handed to the event handler, toolUseId filled in
    QDateTime receivedAt;
    int processFd = -1; // a pidfd of the asking Claude Code process, when one could be opened
};

// Oldest first; equal times keep their order.
void sortPendingPermissionsByReceivedAt(QList<PendingPermission> &permissions);

} // namespace halcyra::hooks
