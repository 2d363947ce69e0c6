// Linked into every view test (halcyra_add_test ... QUICK): a warning that one
// of our own QML modules prints (a binding that cannot work, a handler for a
// signal that does not exist, an unknown property) fails the test function
// that printed it. QtTest installs its own message handler when the run
// starts; this one goes in front of it at the first event of the first test
// function, before any view is made, and hands every message on to it.
#include "qmlwarnings.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

namespace {

QtMessageHandler g_testLog = nullptr;

bool fromOurModules(const QString &message)
{
    return halcyra::testing::isOurQmlWarning(message);
}

void failOnOurQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_testLog)
        g_testLog(type, context, message);
    if ((type == QtWarningMsg || type == QtCriticalMsg) && fromOurModules(message) &&
        QTest::currentTestFunction() && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        QTest::qFail(qPrintable(QStringLiteral("A QML warning of our own modules: ") + message), __FILE__,
                     __LINE__);
}

class Installer final : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *) override
    {
        if (!QTest::currentTestFunction())
            return false;
        // QtTest's handler is in place now: go in front of it, once.
        g_testLog = qInstallMessageHandler(failOnOurQmlWarnings);
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
        return false;
    }
};

void installWhenTheRunStarts()
{
    QCoreApplication::instance()->installEventFilter(new Installer);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWhenTheRunStarts)
