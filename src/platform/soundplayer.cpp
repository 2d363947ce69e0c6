/*
 * Turns a sound name into a WAV file on disk and plays it with paplay in a child process.
 * soundFile() checks the name, finds the matching resource built into the program and copies it
 * into the cache folder when the copy there is missing or differs in size. play() then starts
 * paplay on that path without waiting for it, and each process deletes itself from its own
 * finished or errorOccurred handler.
 */
#include "soundplayer.h"

#include "platform/files.h"
#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

HALCYRA_DEFINE_LOG(lcSound, "Sound")

static void initSoundResources()
{
    // Registers the built-in sound resources; the macro is called from this free function outside
    // the namespace, and the player's constructor calls it.
    Q_INIT_RESOURCE(halcyra_sounds);
}

namespace halcyra::platform {

PaplaySoundPlayer::PaplaySoundPlayer(QObject *parent) : QObject(parent)
{
    initSoundResources();
}

QString PaplaySoundPlayer::soundFile(const QString &soundName)
{
    // Names are a fixed set of plain words; anything else never becomes a path.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z]{1,32}$"));
    if (soundName.isEmpty() || soundName == QLatin1String("None") || !plainName.match(soundName).hasMatch())
        return {};
    const QString name = soundName + QStringLiteral(".wav");
    const QString dir = cacheDirectory() + QStringLiteral("/Halcyra/sounds");
    const QString target = dir + u'/' + name;
    QFile resource(QStringLiteral(":/halcyra/sounds/") + name);
    if (!resource.exists())
        return {};
    // File size is the only comparison: a file already on disk with the same byte count as the
    // resource is reused without being read. A missing target reports size 0, so it is written
    // unless the resource is empty as well.
    if (QFileInfo(target).size() == resource.size())
        return target;
    if (!ensurePrivateDirectory(dir) || !resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcSound) << "Cannot prepare sound file" << name;
        return {};
    }
    // The cached copy gets mode 0644; on failure the error text is logged and the sound is
    // skipped.
    if (auto written = writeFileAtomically(target, resource.readAll(), 0644); !written) {
        qCWarning(lcSound) << "Cannot write sound file:" << written.error();
        return {};
    }
    return target;
}

void PaplaySoundPlayer::play(const QString &soundName)
{
    const QString file = soundFile(soundName);
    if (file.isEmpty())
        return;
    const QString player = findProgram(QStringLiteral("paplay"));
    if (player.isEmpty()) {
        // std::exchange returns the old flag, so only the first miss is logged; the lookup for
        // paplay still runs on every call.
        if (!std::exchange(m_reportedMissingPlayer, true))
            qCWarning(lcSound) << "paplay not found; notification sounds are off";
        return;
    }
    auto *process = new QProcess(this);
    process->setProgram(player);
    process->setArguments({file});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A nonzero exit code is logged at info level and playback is not retried. The process is
    // deleted here once it has run, whatever its exit code.
    connect(process, &QProcess::finished, process, [process, soundName](int code, QProcess::ExitStatus) {
        if (code != 0)
            qCInfo(lcSound) << "Could not play" << soundName << "(no audio device?), exit code" << code;
        process->deleteLater();
    });
    // Only FailedToStart deletes the process here, because a process that never started emits no
    // finished signal; a crash still reaches the finished handler, which does the deletion.
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcSound) << "paplay failed to start";
            process->deleteLater();
        }
    });
    process->start();
}

} // namespace halcyra::platform
