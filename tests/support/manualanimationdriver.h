#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>

#include <chrono>

namespace halcyra::testing {

// Qt's animation driver, moved only by the test: each frame() is one frame
// of the animations' clock, `by` after the one before, numbered from 1. Every
// animation of the process (the frame clock's beat too) runs on it while it
// is installed, from its construction to its end. A check then compares
// frame numbers and the driver's time, never the wall clock's.
//
// Qt stops the driver while pauses are all that runs (the frame clock's beat
// is one) and times them on the wall clock; an endless animation of its own
// keeps it running, unless `Sleeping::allowed`, for a test of that sleep.
class ManualAnimationDriver final : public QAnimationDriver
{
public:
    enum class Sleeping { kept, allowed };
    explicit ManualAnimationDriver(Sleeping sleeping = Sleeping::kept)
    {
        install();
        if (sleeping == Sleeping::kept)
            m_keeper.start();
    }
    ~ManualAnimationDriver() override
    {
        m_keeper.stop();
        uninstall();
    }

    qint64 elapsed() const override { return m_elapsed; }
    // The number of the latest frame (0 before the first).
    qint64 frameNumber() const { return m_frame; }

    // Animations started since the last frame join (Qt starts them from the
    // event loop), then the next frame comes.
    void frame(std::chrono::milliseconds by = std::chrono::milliseconds(16))
    {
        QCoreApplication::processEvents();
        m_elapsed += by.count();
        ++m_frame;
        advance();
    }
    // Frames of `each` until `span` has passed.
    void frames(std::chrono::milliseconds span,
                std::chrono::milliseconds each = std::chrono::milliseconds(16))
    {
        for (std::chrono::milliseconds passed{0}; passed < span; passed += each)
            frame(each);
    }

private:
    class Endless final : public QAbstractAnimation
    {
    public:
        int duration() const override { return -1; }

    protected:
        void updateCurrentTime(int) override {}
    };

    Endless m_keeper;
    qint64 m_elapsed = 0;
    qint64 m_frame = 0;
};

} // namespace halcyra::testing
