#pragma once

#include "walkthrough/ports.h"

namespace halcyra::walkthrough {

// Qt has no announcement request for screen readers: the announcement goes to
// the log, and the overlay shows it in an accessible status text whose name
// changes (AT-SPI sends the name change to screen readers that follow it).
class LogAnnouncer final : public Announcer
{
public:
    void announce(const QString &text) override;
};

} // namespace halcyra::walkthrough
