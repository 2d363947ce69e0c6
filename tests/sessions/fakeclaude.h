#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace halcyra::testing {

// Real processes for the process table: `sleep` started through a link whose
// name the test picks ("claude" looks like Claude Code to the process table),
// in a working directory the test picks. Killed when the owner goes.
class FakeProcesses
{
public:
    FakeProcesses() { QVERIFY(m_bin.isValid()); }
    ~FakeProcesses()
    {
        for (const auto &process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Starts `<bin>/<name> 600` in `cwd` and returns its pid (0 on failure).
    qint64 start(const QString &name, const QString &cwd,
                 const QStringList &arguments = {QStringLiteral("600")})
    {
        const QString link = m_bin.filePath(name);
        if (!QFile::exists(link) &&
            !QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), link))
            return 0;
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(cwd);
        process->start(link, arguments);
        if (!process->waitForStarted(5000))
            return 0;
        const qint64 pid = process->processId();
        m_processes.push_back(std::move(process));
        return pid;
    }

    // Kills the process and reaps it, so its pid is gone.
    void stop(qint64 pid)
    {
        for (const auto &process : m_processes) {
            if (process->processId() == pid) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString binDir() const { return m_bin.path(); }

private:
    QTemporaryDir m_bin{QDir::tempPath() + QStringLiteral("/fakebin-XXXXXX")};
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace halcyra::testing
