#include "announcer.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcAnnounce, "Announcer")

namespace halcyra::walkthrough {

void LogAnnouncer::announce(const QString &text)
{
    // Fixed texts of the walkthrough only; nothing the user typed.
    qCInfo(lcAnnounce).noquote() << "Announce:" << text;
}

} // namespace halcyra::walkthrough
