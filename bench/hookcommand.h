#pragma once

// Claude Code's hooks as the benchmarks run them: a recorded payload, and the
// installed hook command started as Claude Code starts it.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace halcyra::bench {

// One recorded Claude Code hook payload (tests/data/hooks) of `event`.
inline QJsonObject recordedPayload(const QString &event)
{
    QFile file(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/hooks/") + event + QStringLiteral(".jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded hook payloads");
    return QJsonDocument::fromJson(file.readLine()).object().value(u"payload").toObject();
}

// Starts the installed hook command as Claude Code does (through /bin/sh -c,
// in a process group of its own, the payload on standard input, its answer on
// standard output, discarded here), in `environment`; its pid, or -1.
inline pid_t startHookCommand(const std::string &command, const std::vector<std::string> &environment,
                              const QJsonObject &payload)
{
    const QByteArray input = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A process group of its own: the shell and the script end together.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    std::vector<char *> envp;
    for (const std::string &each : environment)
        envp.push_back(const_cast<char *>(each.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char *const *>(argv), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        return -1;
    }
    (void)::write(in[1], input.constData(), size_t(input.size()));
    ::close(in[1]);
    return pid;
}

} // namespace halcyra::bench
