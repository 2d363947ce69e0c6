// Links every library of the core and uses a piece of each; the shared
// libraries it records are those on the core's link line, which
// check_core_links.cmake reads back, refusing any desktop library among them.
#include "hooks/hooksocketserver.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"
#include "terminal/tmux/tmux.h"
#include "transcripts/conversationparser.h"

#include <cstdio>

int main()
{
    using namespace halcyra;
    const void *const used[] = {
        &hooks::HookSocketServer::staticMetaObject,
        &sessions::SessionMonitor::staticMetaObject,
        &sessions::SessionStore::staticMetaObject,
        reinterpret_cast<const void *>(&terminal::bareTty),
        reinterpret_cast<const void *>(&transcripts::ConversationParser::parseContent),
        reinterpret_cast<const void *>(&platform::systemClock),
    };
    for (const void *p : used)
        std::printf("%p\n", p);
    return 0;
}
