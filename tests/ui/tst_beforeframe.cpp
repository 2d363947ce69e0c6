#include "ui/notch/beforeframe.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <memory>
#include <thread>

using halcyra::ui::notch::BeforeFrame;
using halcyra::ui::notch::FramePacer;
using namespace std::chrono_literals;

namespace {

// Notes when it is asked to draw.
template <typename Base> class DrawingWindow : public Base
{
public:
    explicit DrawingWindow(QStringList &log) : m_log(log) {}

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_log << QStringLiteral("frame");
        return Base::event(event);
    }

private:
    QStringList &m_log;
};

// The way a frame of the test's window goes: its sync on the GUI thread (a
// scene graph drawn there) or on a render thread of its own, and how it ends.
enum class Sync { GuiThread, RenderThread };
enum class End { Swapped, FrameEnd, Never };

// An application event filter for the scope.
class Installed
{
public:
    explicit Installed(QObject *filter) : m_filter(filter) { qApp->installEventFilter(filter); }
    ~Installed() { qApp->removeEventFilter(m_filter); }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;

private:
    QObject *m_filter;
};

// Emits from a thread of its own, as a render thread does.
void onRenderThread(const std::function<void()> &signal)
{
    std::thread(signal).join();
}

// Lets a queued call from the render thread run, or lets time pass while
// nothing is expected.
void settle()
{
    QTest::qWait(20);
}

// Longer than any test here: a frame whose end the test brings is held back
// until that end however slow the machine, never given up on by the clock.
constexpr std::chrono::hours holdUntilTheEnd{1};

// Waits on the render thread until `flag` is set or `waitMs` of wall-clock
// time have gone by; whether it was set.
bool waitOnRenderThread(const std::atomic<bool> &flag, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    while (!flag && !deadline.hasExpired())
        std::this_thread::sleep_for(1ms);
    return flag;
}

} // namespace

class TstBeforeFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt's threaded render loop for the windows this test shows: the
        // software scene graph has one too, with the same hand-over of each
        // frame to its render thread as OpenGL's.
        qputenv("QSG_RENDER_LOOP", "threaded");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    // The work runs right before each frame of any window, and for nothing else.
    void workRunsBeforeEachFrame()
    {
        QStringList log;
        BeforeFrame before([&log] { log << QStringLiteral("work"); });
        const Installed installed(&before);
        DrawingWindow<QWindow> window(log);
        window.create();
        QEvent other(QEvent::User);
        QCoreApplication::sendEvent(&window, &other);
        QVERIFY(log.isEmpty());
        window.requestUpdate();
        QTRY_COMPARE(log, (QStringList{QStringLiteral("work"), QStringLiteral("frame")}));
        window.requestUpdate();
        QTRY_COMPARE(log.size(), 4);
        QCOMPARE(log.mid(2), (QStringList{QStringLiteral("work"), QStringLiteral("frame")}));
    }

    // A window's update request while its render thread still draws the
    // previous frame is held back, and comes (with the work) once that frame
    // ends; a frame synced on the GUI thread holds nothing back; a frame whose
    // end never comes holds it back no longer than the longest hold.
    void framesStartWhenTheRenderThreadIsFree_data()
    {
        QTest::addColumn<Sync>("sync");
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("held");
        QTest::newRow("render thread, swapped") << Sync::RenderThread << End::Swapped << true;
        QTest::newRow("render thread, frame end") << Sync::RenderThread << End::FrameEnd << true;
        QTest::newRow("render thread, no end") << Sync::RenderThread << End::Never << true;
        QTest::newRow("gui thread") << Sync::GuiThread << End::Swapped << false;
    }
    void framesStartWhenTheRenderThreadIsFree()
    {
        QFETCH(Sync, sync);
        QFETCH(End, end);
        QFETCH(bool, held);
        QStringList log;
        BeforeFrame before([&log] { log << QStringLiteral("work"); });
        if (end != End::Never)
            before.setLongestHold(holdUntilTheEnd);
        const Installed installed(&before);
        DrawingWindow<QQuickWindow> window(log);
        auto request = [&] {
            QEvent update(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(&window, &update);
        };
        const QStringList oneFrame{QStringLiteral("work"), QStringLiteral("frame")};

        // Known to the pacer, no frame in flight: drawn at once.
        request();
        QCOMPARE(log, oneFrame);
        log.clear();

        if (sync == Sync::RenderThread)
            onRenderThread([&] { emit window.afterSynchronizing(); });
        else
            emit window.afterSynchronizing();
        request();
        if (!held) {
            QCOMPARE(log, oneFrame);
            return;
        }
        QVERIFY(log.isEmpty());
        request(); // another while it waits: still one frame to come
        QVERIFY(log.isEmpty());
        if (end == End::Never) {
            QTRY_COMPARE_WITH_TIMEOUT(log, oneFrame, 5000);
        } else {
            settle();
            QVERIFY(log.isEmpty());
            onRenderThread([&] {
                if (end == End::Swapped)
                    emit window.frameSwapped();
                else
                    emit window.afterFrameEnd();
            });
            QTRY_COMPARE(log, oneFrame);
        }
        // The frame ended (or was given up): the next request is drawn at once.
        settle();
        QCOMPARE(log, oneFrame);
        log.clear();
        request();
        QCOMPARE(log, oneFrame);
    }

    // With Qt's threaded render loop: while the render thread draws a frame,
    // the GUI thread keeps handling its events even though the scene keeps
    // changing (each change asks for the next frame). The render thread holds
    // one frame until the GUI thread has asked for the next one and then
    // answered a queued call; without the pacer the GUI thread would be
    // waiting for that very frame instead.
    void guiThreadStaysFreeWhileAFrameIsDrawn()
    {
        // What the render thread shares with the test; it outlives the window.
        struct Shared
        {
            std::atomic<int> swapped{0};
            std::atomic<bool> onRenderThread{false};
            std::atomic<bool> armed{false};
            std::atomic<bool> updateAsked{false};
            std::atomic<bool> answered{false};
            std::atomic<bool> answeredInTime{false};
            std::atomic<bool> heldFrameDone{false};
            std::atomic<bool> askedInTime{false};
            // How long the render thread waits for the GUI thread.
            const int waitMs = halcyra::testing::scaledWaitMs(5000);
        } shared;
        // Sees a window's update request before the pacer does (the filter
        // installed last is asked first).
        class Spy : public QObject
        {
        public:
            explicit Spy(std::atomic<bool> &asked) : m_asked(asked) {}
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::UpdateRequest && watched->isWindowType())
                    m_asked = true;
                return false;
            }

        private:
            std::atomic<bool> &m_asked;
        } spy(shared.updateAsked);
        QObject answerer;
        BeforeFrame before([] {});
        // The held frame ends when the GUI thread has answered, however long
        // the machine takes to let the render thread ask.
        before.setLongestHold(holdUntilTheEnd);
        const Installed installed(&before);

        QQuickWindow window;
        window.resize(200, 100);
        QQuickItem box(window.contentItem());
        box.setSize(QSizeF(20, 20));
        QThread *gui = QThread::currentThread();
        connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [&shared, gui] { shared.onRenderThread = QThread::currentThread() != gui; },
            Qt::DirectConnection);
        connect(
            &window, &QQuickWindow::frameSwapped, &window, [&shared] { ++shared.swapped; },
            Qt::DirectConnection);
        connect(
            &window, &QQuickWindow::afterRendering, &window,
            [&shared, &answerer] {
                if (!shared.armed.exchange(false))
                    return;
                shared.updateAsked = false;
                shared.askedInTime = waitOnRenderThread(shared.updateAsked, shared.waitMs);
                QMetaObject::invokeMethod(
                    &answerer, [&shared] { shared.answered = true; }, Qt::QueuedConnection);
                shared.answeredInTime = waitOnRenderThread(shared.answered, shared.waitMs);
                shared.heldFrameDone = true;
            },
            Qt::DirectConnection);
        window.show();
        QTRY_VERIFY(shared.swapped > 0);
        if (!shared.onRenderThread)
            QSKIP_ABSENT("Qt draws this window on the GUI thread here");

        const Installed spying(&spy);
        // The scene moves all the time: each change asks for the next frame.
        QTimer mover;
        connect(&mover, &QTimer::timeout, &box, [&box] { box.setX(int(box.x() + 1) % 100); });
        mover.start(5);
        shared.armed = true;
        // Set on the render thread after what is checked below.
        QTRY_VERIFY_WITH_TIMEOUT(shared.heldFrameDone, 15000);
        QVERIFY2(shared.askedInTime, "the GUI thread asked for no frame while one was drawn");
        QVERIFY2(shared.answeredInTime, "the GUI thread waited for the render thread");
        // And frames go on.
        const int after = shared.swapped;
        QTRY_VERIFY(shared.swapped > after + 2);
        mover.stop();
    }
};

QTEST_MAIN(TstBeforeFrame)
#include "tst_beforeframe.moc"
