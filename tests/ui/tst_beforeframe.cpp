#include "ui/notch/beforeframe.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using halcyra::ui::notch::BeforeFrame;

namespace {

// Notes when it is asked to draw.
class DrawingWindow : public QWindow
{
public:
    explicit DrawingWindow(QStringList &log) : m_log(log) {}

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_log << QStringLiteral("frame");
        return QWindow::event(event);
    }

private:
    QStringList &m_log;
};

} // namespace

class TstBeforeFrame : public QObject
{
    Q_OBJECT

private slots:
    // The work runs right before each frame of any window, and for nothing else.
    void workRunsBeforeEachFrame()
    {
        QStringList log;
        BeforeFrame before([&log] { log << QStringLiteral("work"); });
        qApp->installEventFilter(&before);
        DrawingWindow window(log);
        window.create();
        QEvent other(QEvent::User);
        QCoreApplication::sendEvent(&window, &other);
        QVERIFY(log.isEmpty());
        window.requestUpdate();
        QTRY_COMPARE(log, (QStringList{QStringLiteral("work"), QStringLiteral("frame")}));
        window.requestUpdate();
        QTRY_COMPARE(log.size(), 4);
        QCOMPARE(log.mid(2), (QStringList{QStringLiteral("work"), QStringLiteral("frame")}));
        qApp->removeEventFilter(&before);
    }
};

QTEST_MAIN(TstBeforeFrame)
#include "tst_beforeframe.moc"
