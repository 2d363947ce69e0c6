#include "platform/motionpreference.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QFileInfo>
#include <QProcess>

HALCYRA_DEFINE_LOG(lcMotion, "Motion")

namespace halcyra::platform {

namespace {
const QString kAnimationsSchema = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");
const QString kReaderSchema = QStringLiteral("org.gnome.desktop.a11y.applications");
const QString kReaderKey = QStringLiteral("screen-reader-enabled");
// A monitor that never ends a line is not let to grow without bound.
constexpr qsizetype kMaxPendingBytes = 4096;

// A boolean of `gsettings get` ("true") or of `gsettings monitor` for `key` ("key: true").
std::optional<bool> booleanFromLine(QStringView line, const QString &key)
{
    QStringView value = line.trimmed();
    const QString prefix = key + u':';
    if (value.startsWith(prefix))
        value = value.mid(prefix.size()).trimmed();
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    return std::nullopt;
}
} // namespace

MotionPreference::MotionPreference(QObject *parent)
    : QObject(parent), m_animations{kAnimationsSchema,
                                    kAnimationsKey,
                                    [this](bool animations) { setReduceMotion(!animations); },
                                    {},
                                    {}},
      m_reader{kReaderSchema, kReaderKey, [this](bool on) { setScreenReader(on); }, {}, {}}
{
}

MotionPreference::~MotionPreference()
{
    for (Follower *follower : {&m_animations, &m_reader}) {
        if (QProcess *monitor = follower->monitor) {
            monitor->disconnect(this);
            monitor->kill();
            monitor->waitForFinished(1000);
        }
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

void MotionPreference::setScreenReader(bool on)
{
    if (on == m_screenReader)
        return;
    m_screenReader = on;
    qCInfo(lcMotion) << "Screen reader" << (on ? "on" : "off");
    Q_EMIT screenReaderChanged();
}

std::optional<bool> MotionPreference::reduceMotionFromLine(QStringView line)
{
    const auto animations = booleanFromLine(line, kAnimationsKey);
    return animations ? std::optional<bool>(!*animations) : std::nullopt;
}

std::optional<bool> MotionPreference::screenReaderFromLine(QStringView line)
{
    return booleanFromLine(line, kReaderKey);
}

void MotionPreference::followDesktop(const QString &gsettings)
{
    if (!QFileInfo(gsettings).isExecutable()) {
        qCInfo(lcMotion) << "No gsettings: the desktop's animation and screen reader settings are not read";
        return;
    }
    follow(m_animations, gsettings);
    follow(m_reader, gsettings);
}

void MotionPreference::follow(Follower &follower, const QString &gsettings)
{
    processRunner().run(
        gsettings, {QStringLiteral("get"), follower.schema, follower.key}, this,
        [&follower](ProcessOutput output) {
            if (!output) {
                qCInfo(lcMotion).noquote() << "The desktop's" << follower.key
                                           << "setting could not be read:" << output.error().description();
                return;
            }
            if (const auto value = booleanFromLine(*output, follower.key))
                follower.apply(*value);
        },
        std::chrono::milliseconds(2000));
    if (follower.monitor)
        return;
    auto *monitor = new QProcess(this);
    follower.monitor = monitor;
    monitor->setProcessChannelMode(QProcess::SeparateChannels);
    monitor->setStandardInputFile(QProcess::nullDevice());
    monitor->setStandardErrorFile(QProcess::nullDevice());
    endWithThisProcess(*monitor); // however the app ends, SIGKILL too
    connect(monitor, &QProcess::readyReadStandardOutput, this,
            [this, &follower] { readMonitorOutput(follower); });
    connect(monitor, &QProcess::finished, this, [key = follower.key](int code) {
        qCInfo(lcMotion).noquote() << "Stopped following the desktop's" << key << "setting, exit" << code;
    });
    monitor->start(gsettings, {QStringLiteral("monitor"), follower.schema, follower.key});
}

void MotionPreference::readMonitorOutput(Follower &follower)
{
    follower.pending += follower.monitor->readAllStandardOutput();
    qsizetype end;
    while ((end = follower.pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(follower.pending.first(end));
        follower.pending.remove(0, end + 1);
        if (const auto value = booleanFromLine(line, follower.key))
            follower.apply(*value);
    }
    if (follower.pending.size() > kMaxPendingBytes)
        follower.pending.clear();
}

} // namespace halcyra::platform
