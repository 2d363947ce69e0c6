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
    void pressAt(QPointF position)
    {
        m_position = position;
        Q_EMIT leftPressed(position);
    }

private:
    QPointF m_position;
};

} // namespace halcyra::testing
