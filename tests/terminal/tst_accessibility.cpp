#include "platform/accessibilityreader.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;
using halcyra::platform::FocusedText;

namespace {

const QString kScreenText = u"~/src/proj $ claude\n> Please fix the login flow for SSO users\n"_s;

const QString kFrontTab = u"✳ Fix login flow"_s;

// The stand-in terminal, run by this same program: two tabs, the second one
// selected and showing a focused text view.
int runTextApp(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTabWidget tabs;
    tabs.addTab(new QPlainTextEdit(u"build output"_s), u"npm run build"_s);
    auto *view = new QPlainTextEdit(kScreenText);
    tabs.addTab(view, kFrontTab);
    tabs.setCurrentIndex(1);
    tabs.show();
    tabs.activateWindow();
    view->setFocus();
    // Without a window manager the activation may go out before the window is
    // mapped on a loaded machine: ask again until the window is active.
    QTimer retry;
    QObject::connect(&retry, &QTimer::timeout, &tabs, [&tabs, view] {
        if (!tabs.isActiveWindow()) {
            tabs.activateWindow();
            view->setFocus();
        }
    });
    retry.start(200);
    return app.exec();
}

} // namespace

// A private desktop: a D-Bus session bus, an X server, the accessibility bus
// and one application exposing its focused text view.
class TstAccessibility : public QObject
{
    Q_OBJECT

    QProcess m_bus, m_xvfb, m_a11y, m_app;

    static bool start(QProcess &process, const QString &program, const QStringList &args,
                      const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.start(program, args);
        return process.waitForStarted();
    }

private slots:
    void initTestCase()
    {
        const QString launcher = u"/usr/libexec/at-spi-bus-launcher"_s;
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty() || !QFileInfo(launcher).isExecutable())
            QSKIP_ABSENT("needs Xvfb, dbus-daemon and the AT-SPI bus launcher");

        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // The X server picks a free display itself and names it once it
        // listens: no race with other private desktops started meanwhile.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Two servers starting at once can both try one number and one of
        // them gives up: start again until one names its display.
        QByteArray number;
        const auto named = [&number] {
            bool ok = false;
            number.trimmed().toUInt(&ok);
            return ok;
        };
        for (int attempt = 0; attempt < 5 && !named(); ++attempt) {
            number.clear();
            m_xvfb.kill();
            m_xvfb.waitForFinished(3000);
            // No reset when its last client leaves: the accessibility bus's
            // launcher comes and goes, and a client that connected while the
            // server reset was refused (the text app could not start).
            QVERIFY(start(m_xvfb, u"Xvfb"_s,
                          {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s}, env));
            for (QDeadlineTimer d(60000);
                 !number.endsWith('\n') && !d.hasExpired() && m_xvfb.state() == QProcess::Running;) {
                m_xvfb.waitForReadyRead(200);
                number += m_xvfb.readAllStandardOutput();
            }
        }
        QVERIFY2(named(), qPrintable(u"Xvfb gave no display (exit %1): "_s.arg(m_xvfb.exitCode()) +
                                     QString::fromLocal8Bit(m_xvfb.readAllStandardError())));
        env.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(number.trimmed()));
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        QVERIFY(start(m_a11y, launcher, {u"--launch-immediately"_s}, env));
        QVERIFY(start(m_app, QCoreApplication::applicationFilePath(), {u"--text-app"_s}, env));
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&m_app, &m_a11y, &m_xvfb, &m_bus}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }

    void readsTheFocusedTextView()
    {
        auto reader = halcyra::platform::createAccessibilityReader();
        FocusedText read;
        // The application registers with the accessibility bus shortly after start.
        for (QDeadlineTimer d(60000); read.status != FocusedText::Status::Text && !d.hasExpired();
             QTest::qWait(100))
            read = reader->focusedText(m_app.processId(), 1000);
        QVERIFY2(m_app.state() == QProcess::Running, m_app.readAllStandardError().constData());
        QCOMPARE(read, (FocusedText{FocusedText::Status::Text, kScreenText}));
        QCOMPARE(reader->focusedText(m_app.processId(), 10).text, kScreenText.right(10));
        QCOMPARE(reader->focusedText(m_bus.processId(), 1000).status, FocusedText::Status::Unavailable);

        // The tab bar names the selected tab, not the first one.
        QCOMPARE(reader->selectedTabName(m_app.processId()), std::optional(kFrontTab));
        QCOMPARE(reader->selectedTabName(m_bus.processId()), std::nullopt);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--text-app") == 0)
        return runTextApp(argc, argv);
    QCoreApplication app(argc, argv);
    TstAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
