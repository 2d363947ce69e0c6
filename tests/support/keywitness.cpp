/*
 * Runs xev, made line-buffered by stdbuf, on the given display and scrapes its merged output.
 * window() waits for xev to print its outer window id and then for xwininfo to report that window
 * viewable. received() searches only the output past the mark that skipSoFar() sets. Every read
 * from the process is appended to m_output, so m_checked stays a valid offset into that one
 * buffer. close() kills the client, and the destructor calls it.
 */
#include "keywitness.h"
#include "trywait.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

namespace halcyra::testing {

// The centre is the corner plus half of the 300×200 geometry passed to xev: a corner at (40, 60)
// gives (190, 160).
KeyWitness::KeyWitness(const QString &display, QPoint at) : m_centre(at + QPoint(150, 100))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(env);
    // Error output joins the same stream that window() and received() scan.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Line by line through the pipe, so each key shows as it comes.
    m_process.start(QStringLiteral("stdbuf"),
                    {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-event"),
                     QStringLiteral("keyboard"), QStringLiteral("-geometry"),
                     QStringLiteral("300x200+%1+%2").arg(at.x()).arg(at.y())});
}

KeyWitness::~KeyWitness()
{
    close();
}

quint64 KeyWitness::window()
{
    static const QRegularExpression outer(QStringLiteral("Outer window is (0x[0-9a-f]+)"));
    // qWaitFor keeps the event loop running between polls; after 30 s without the id line, 0 is
    // returned.
    if (!QTest::qWaitFor(
            [&] {
                m_output += m_process.readAll();
                return outer.match(QString::fromLatin1(m_output)).hasMatch();
            },
            30000))
        return 0;
    // The id is parsed from its hexadecimal text; the window must then also become viewable within
    // 30 s, or 0 is returned.
    const quint64 window = outer.match(QString::fromLatin1(m_output)).captured(1).toULongLong(nullptr, 16);
    return QTest::qWaitFor([&] { return viewable(window); }, 30000) ? window : 0;
}

void KeyWitness::skipSoFar()
{
    m_output += m_process.readAll();
    // Everything read up to now counts as already seen, so later received() calls match only past
    // this offset.
    m_checked = m_output.size();
}

bool KeyWitness::received(const QString &keysymName)
{
    // xev: "KeyPress event, ...\n ...\n    state 0x0, keycode 38 (keysym 0x61, a), ..."
    const QRegularExpression press(
        QStringLiteral("\\(keysym 0x[0-9a-f]+, %1\\)").arg(QRegularExpression::escape(keysymName)));
    return QTest::qWaitFor(
        [&] {
            m_output += m_process.readAll();
            // Each poll matches the whole unchecked tail again, so an event line that arrives in
            // pieces still matches once it is complete.
            return press.match(QString::fromLatin1(m_output.mid(m_checked))).hasMatch();
        },
        10000);
}

void KeyWitness::close()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(3000);
}

bool KeyWitness::viewable(quint64 window) const
{
    QProcess xwininfo;
    // The same environment as xev, so xwininfo asks the same DISPLAY.
    xwininfo.setProcessEnvironment(m_process.processEnvironment());
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    return xwininfo.waitForFinished(scaledWaitMs(5000)) &&
           xwininfo.readAllStandardOutput().contains("Map State: IsViewable");
}

} // namespace halcyra::testing
