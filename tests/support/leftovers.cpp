#include "leftovers.h"

#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace halcyra::testing {

namespace {

// Set only in a reaper's environment: the token whose processes it ends.
constexpr char kReaperVariable[] = "HALCYRA_TEST_REAPER";

std::string readFile(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

// Whether the test-run variable in `entries` (a /proc environ: entries
// ended by NULs) names `token`.
bool carries(const std::string &entries, const std::string &token)
{
    const std::string prefix = std::string(kTestRunVariable) + '=';
    for (std::size_t at = 0; at < entries.size();) {
        std::size_t end = entries.find('\0', at);
        if (end == std::string::npos)
            end = entries.size();
        if (entries.compare(at, prefix.size(), prefix) == 0) {
            const std::string value =
                ' ' + entries.substr(at + prefix.size(), end - at - prefix.size()) + ' ';
            return value.find(' ' + token + ' ') != std::string::npos;
        }
        at = end + 1;
    }
    return false;
}

struct Process
{
    pid_t pid = 0;
    pid_t parent = 0;
};

// The live processes (zombies left out: they are only waiting to be reaped).
std::vector<Process> processes()
{
    std::vector<Process> found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // "pid (comm) state ppid ...": comm may hold anything, up to the last ')'.
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        found.push_back({pid, pid_t(std::atoi(stat.c_str() + close + 4))});
    }
    ::closedir(proc);
    return found;
}

// Every process that carries `token`, and what they started.
std::set<pid_t> marked(const std::string &token)
{
    const std::vector<Process> all = processes();
    std::set<pid_t> found;
    for (const Process &p : all)
        if (p.pid != ::getpid() && carries(readFile("/proc/" + std::to_string(p.pid) + "/environ"), token))
            found.insert(p.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process &p : all)
            if (p.pid != ::getpid() && !found.count(p.pid) && found.count(p.parent))
                if (found.insert(p.pid).second)
                    grew = true;
    }
    return found;
}

// The reaper's work: wait until the test process has gone (the pipe on
// standard input is the test's alone and closes with it), then end every
// process of its token, stopped first so that none starts another meanwhile.
[[noreturn]] void reap(const std::string &token)
{
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    for (int round = 0; round < 100; ++round) {
        const std::set<pid_t> pids = marked(token);
        if (pids.empty())
            break;
        for (const pid_t pid : pids)
            ::kill(pid, SIGSTOP);
        for (const pid_t pid : pids)
            ::kill(pid, SIGKILL);
        ::usleep(100 * 1000);
    }
    ::_exit(0);
}

// A reaper is this same executable started with kReaperVariable set: it does
// its work before the test's own code runs, and never returns to it.
[[maybe_unused]] const bool g_reaper = [] {
    if (const char *token = std::getenv(kReaperVariable))
        reap(token);
    return false;
}();

// Starts the reaper for `token` in a session of its own whose parent has
// gone at once, so that neither a kill of the test's process group nor one
// of its process tree (ctest's timeout) reaches it.
void startReaper(const std::string &token)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        qWarning("No reaper for this test's processes: no pipe");
        return;
    }
    // Everything the child needs is made before the fork: a threaded
    // process's child may make only async-signal-safe calls until it execs.
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    env.push_back(std::string(kReaperVariable) + '=' + token);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "halcyra-test-reaper";
    char *argv[] = {name, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        ::dup2(fds[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (child < 0) {
        qWarning("No reaper for this test's processes: no fork");
        ::close(fds[1]);
        return;
    }
    ::waitpid(child, nullptr, 0);
    // fds[1] stays open as long as this process lives.
}

} // namespace

QString reapLeftoversOnExit()
{
    static const QString token = [] {
        const QString own =
            QStringLiteral("halcyra-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray inherited = qgetenv(kTestRunVariable);
        qputenv(kTestRunVariable, (inherited.isEmpty() ? QByteArray() : inherited + ' ') + own.toLatin1());
        startReaper(own.toStdString());
        return own;
    }();
    return token;
}

void endWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace halcyra::testing
