#include "platform/motionpreference.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QFileInfo>
#include <QProcess>

HALCYRA_DEFINE_LOG(lcMotion, "Motion")

namespace halcyra::platform {

namespace {
const QString kSchema = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");
// A monitor that never ends a line is not let to grow without bound.
constexpr qsizetype kMaxPendingBytes = 4096;
} // namespace

MotionPreference::MotionPreference(QObject *parent) : QObject(parent) {}

MotionPreference::~MotionPreference()
{
    if (m_monitor) {
        m_monitor->disconnect(this);
        m_monitor->kill();
        m_monitor->waitForFinished(1000);
    }
}

void MotionPreference::setReduceMotion(bool reduce)
{
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    qCInfo(lcMotion) << "Reduce motion" << (reduce ? "on" : "off");
    Q_EMIT reduceMotionChanged();
}

std::optional<bool> MotionPreference::reduceMotionFromLine(QStringView line)
{
    QStringView value = line.trimmed();
    const QString prefix = kKey + u':';
    if (value.startsWith(prefix))
        value = value.mid(prefix.size()).trimmed();
    if (value == u"false")
        return true;
    if (value == u"true")
        return false;
    return std::nullopt;
}

void MotionPreference::followDesktop(const QString &gsettings)
{
    if (!QFileInfo(gsettings).isExecutable()) {
        qCInfo(lcMotion) << "No gsettings: the desktop's animation setting is not read";
        return;
    }
    processRunner().run(
        gsettings, {QStringLiteral("get"), kSchema, kKey}, this,
        [this](ProcessOutput output) {
            if (!output) {
                qCInfo(lcMotion) << "The desktop's animation setting could not be read:"
                                 << output.error().description();
                return;
            }
            if (const auto reduce = reduceMotionFromLine(*output))
                setReduceMotion(*reduce);
        },
        std::chrono::milliseconds(2000));
    if (m_monitor)
        return;
    m_monitor = new QProcess(this);
    m_monitor->setProcessChannelMode(QProcess::SeparateChannels);
    m_monitor->setStandardInputFile(QProcess::nullDevice());
    m_monitor->setStandardErrorFile(QProcess::nullDevice());
    connect(m_monitor, &QProcess::readyReadStandardOutput, this, &MotionPreference::readMonitorOutput);
    connect(m_monitor, &QProcess::finished, this, [](int code) {
        qCInfo(lcMotion) << "Stopped following the desktop's animation setting, exit" << code;
    });
    m_monitor->start(gsettings, {QStringLiteral("monitor"), kSchema, kKey});
}

void MotionPreference::readMonitorOutput()
{
    m_pending += m_monitor->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.first(end));
        m_pending.remove(0, end + 1);
        if (const auto reduce = reduceMotionFromLine(line))
            setReduceMotion(*reduce);
    }
    if (m_pending.size() > kMaxPendingBytes)
        m_pending.clear();
}

} // namespace halcyra::platform
