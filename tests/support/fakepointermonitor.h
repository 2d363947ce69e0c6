#pragma once

#include "platform/pointermonitor.h"

namespace halcyra::testing {

// A pointer the test moves and clicks by hand.
class FakePointerMonitor final : public platform::PointerMonitor
{
public:
    QPointF position() const override { return m_position; }
    void moveTo(QPointF position)
    {
        m_position = position;
        Q_EMIT moved(position);
    }
    // pressTime: the X server's time of the press (0: not known).
    void pressAt(QPointF position, quint64 pressTime = 0)
    {
        m_position = position;
        Q_EMIT leftPressed(position, pressTime);
    }

private:
    QPointF m_position;
};

} // namespace halcyra::testing
