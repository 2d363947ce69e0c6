/*
 * Catches fatal signals and main-thread hangs and writes each one as a small `key=value` text
 * report into a private folder. On a later start, it turns those reports into JSON events and
 * posts them to the envelope endpoint derived from the DSN. start() fills the report paths,
 * publishes the breadcrumb context into a double buffer, installs the handlers on an alternate
 * stack, and starts the watchdog thread and its heartbeat timer. It then sends what earlier runs
 * left and records this run's session file. The handler and watchdog touch only prebuilt globals
 * and raw file calls. close() undoes start() and removes the session file, so a leftover session
 * file marks an unclean end.
 */
#include "services/crashreporter.h"

#include "platform/files.h"
#include "services/endpoints.h"
#include "services/planusageapi.h"
#include "services/serviceslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace halcyra::services {

namespace {

// ---- state read by the signal handlers and the watchdog (no locks, no allocation) ----

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// There is one saved previous disposition per entry of kSignals, at the same index.
constexpr int kSignalCount = int(std::size(kSignals));
// Each of the two context buffers holds at most 32 KiB of JSON, and publishContext() drops
// breadcrumbs until the JSON fits.
constexpr size_t kContextBytes = 32 * 1024;
constexpr int kMaxFrames = 64;
// Objects beyond the 256th are not recorded, so their frames are written as absolute addresses.
constexpr int kMaxModules = 256;
constexpr int kMaxBreadcrumbs = 50;
constexpr int kMaxPendingReports = 20;

// Holds one loaded object's address range [start, end) and its file name cut to 63 characters. The
// table is filled before handlers are installed, so the handler only reads it.
struct Module
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    char name[64] = {};
};

// Holds this run's crash report path, set by start(). The handler opens it with O_EXCL, so an
// existing file of that name is never overwritten.
char g_crashPath[4096];
// The watchdog appends a running count and `.report` to this prefix. The first hang report is
// `<prefix>1.report`.
char g_hangPathPrefix[4000];
// This is a double buffer. publishContext() writes the slot not named by g_contextIndex and then
// flips the index, so a reader never sees a half-written slot.
char g_context[2][kContextBytes];
size_t g_contextLength[2];
std::atomic<int> g_contextIndex{0};
Module g_modules[kMaxModules];
int g_moduleCount = 0;
// These are restored by removeHandlers(), and by the handler just before it re-raises.
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_handlersInstalled{false};
// It is set by the first fatal signal, so only that signal writes a report. Later ones go straight
// to the previous disposition.
std::atomic_flag g_handling = ATOMIC_FLAG_INIT;
std::vector<char> g_altStack;
// This is the last heartbeat on the monotonic clock, stored by beat() and read by the watchdog
// thread.
std::atomic<qint64> g_lastBeatMs{0};

qint64 steadyMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 3 s and 500000000 ns give 3500.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The loop retries partial writes. It gives up on an error or a zero-byte write, leaving the
// report shorter rather than blocking.
void put(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}
void put(int fd, const char *text)
{
    put(fd, text, strlen(text));
}
void putNumber(int fd, unsigned long long value, unsigned base = 10)
{
    char buffer[32];
    int i = int(sizeof buffer);
    // Digits are filled from the end of the buffer backwards. For example, 255 in base 16 is
    // written as `ff`, and 0 as `0`.
    do {
        buffer[--i] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && i > 0);
    put(fd, buffer + i, sizeof buffer - size_t(i));
}

void writeFrame(int fd, uintptr_t ip)
{
    put(fd, "frame=");
    // This is a linear scan of the module table. An ip 0x1234 past a module's start is written as
    // `frame=<module>+0x1234`.
    for (int i = 0; i < g_moduleCount; ++i) {
        if (ip >= g_modules[i].start && ip < g_modules[i].end) {
            put(fd, g_modules[i].name);
            put(fd, "+0x");
            putNumber(fd, ip - g_modules[i].start, 16);
            put(fd, "\n");
            return;
        }
    }
    put(fd, "0x");
    putNumber(fd, ip, 16);
    put(fd, "\n");
}

void writeContext(int fd)
{
    // The acquire load pairs with the release store in publishContext(), so the length and bytes
    // read belong to the same slot.
    const int index = g_contextIndex.load(std::memory_order_acquire);
    put(fd, "context=");
    put(fd, g_context[index], g_contextLength[index]);
    put(fd, "\n");
}

void writeHeader(int fd, const char *kind)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The first line is the exact header eventFromReport() requires, and `time` is in whole
    // seconds of the realtime clock.
    put(fd, "halcyra-report 1\nkind=");
    put(fd, kind);
    put(fd, "\ntime=");
    putNumber(fd, static_cast<unsigned long long>(ts.tv_sec));
    put(fd, "\n");
}

void crashHandler(int signo, siginfo_t *, void *)
{
    if (!g_handling.test_and_set()) {
        // If the file cannot be opened, nothing is written, but the signal is still passed on
        // below.
        const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeHeader(fd, "crash");
            put(fd, "signal=");
            putNumber(fd, static_cast<unsigned long long>(signo));
            put(fd, "\n");
            unw_context_t context;
            unw_cursor_t cursor;
            // The walk starts inside the handler and goes outward, so frames are written innermost
            // first, capped at kMaxFrames.
            if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
                int frames = 0;
                while (frames < kMaxFrames && unw_step(&cursor) > 0) {
                    unw_word_t ip = 0;
                    // A failed register read or a zero ip ends the walk.
                    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
                        break;
                    writeFrame(fd, uintptr_t(ip));
                    ++frames;
                }
            }
            writeContext(fd);
            ::fsync(fd);
            ::close(fd);
        }
    }
    // Hand the signal on: the previous disposition (normally the default, which
    // ends the process) sees it again once this handler returns.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signo)
            sigaction(signo, &g_previous[i], nullptr);
    }
    // Re-raising with the restored disposition lets the default action end the process as it would
    // have without this handler.
    raise(signo);
}

int collectModule(dl_phdr_info *info, size_t, void *)
{
    // Returning 1 stops dl_iterate_phdr once the table is full.
    if (g_moduleCount >= kMaxModules)
        return 1;
    // The range spans all PT_LOAD segments, from the lowest start to the highest end.
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    // An object with no loadable segment is skipped.
    if (high <= low)
        return 0;
    Module &m = g_modules[g_moduleCount++];
    // The load base is used when it is non-zero, and the lowest segment address otherwise.
    m.start = info->dlpi_addr ? uintptr_t(info->dlpi_addr) : low;
    m.end = high;
    // Only the file's own name: no folder (which may name the user) is kept.
    const char *path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "main";
    const char *slash = strrchr(path, '/');
    qstrncpy(m.name, slash ? slash + 1 : path, sizeof m.name);
    return 0;
}

void installHandlers()
{
    // The exchange makes a second call a no-op until removeHandlers() resets the flag.
    if (g_handlersInstalled.exchange(true))
        return;
    g_moduleCount = 0;
    // The module table is built before any handler can run, because the handler only reads it.
    dl_iterate_phdr(collectModule, nullptr);
    // Touch libunwind once outside a signal so its lazy set-up is done.
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0)
        unw_init_local(&cursor, &context);

    // The alternate stack is at least 64 KiB. With SA_ONSTACK, the handler still has a stack when
    // the fault came from running out of the normal one.
    g_altStack.assign(size_t(std::max<long>(SIGSTKSZ, 64 * 1024)), 0);
    stack_t stack{};
    stack.ss_sp = g_altStack.data();
    stack.ss_size = g_altStack.size();
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

void removeHandlers()
{
    // This runs only if handlers are installed, and it restores exactly the dispositions saved by
    // installHandlers().
    if (!g_handlersInstalled.exchange(false))
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    stack_t stack{};
    // It disables the alternate stack, since the buffer may be reused by the next
    // installHandlers().
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
}

const char *signalName(int signo)
{
    switch (signo) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        // Other signal numbers get the plain word `signal`.
        return "signal";
    }
}

QString hexId()
{
    // The result is 32 hex digits without braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject breadcrumbJson(const Breadcrumb &b)
{
    QJsonObject o{{QStringLiteral("timestamp"), isoTime(b.timestamp)},
                  {QStringLiteral("category"), b.category},
                  {QStringLiteral("message"), b.message}};
    // Optional data is included only when the breadcrumb carries some.
    if (b.data)
        o.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(*b.data));
    return o;
}

// A report file of an earlier run as the event it stands for.
std::optional<QJsonObject> eventFromReport(const QByteArray &text, const QString &fallbackRelease)
{
    // A file without the exact header line is not a report and gives nullopt. sendPending() then
    // deletes it.
    if (!text.startsWith("halcyra-report 1\n"))
        return std::nullopt;
    QString kind;
    qint64 time = 0;
    int signo = 0;
    qint64 hangMs = 0;
    QJsonArray frames;
    QJsonObject context;
    // Lines without `=`, or with it at the start, are skipped. Unknown keys are ignored, and a
    // repeated key keeps its last value.
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        if (key == "kind")
            kind = QString::fromLatin1(value);
        else if (key == "time")
            time = value.toLongLong();
        else if (key == "signal")
            signo = value.toInt();
        else if (key == "duration_ms")
            hangMs = value.toLongLong();
        else if (key == "frame") {
            // For example, `libx.so+0x1a` gives package `libx.so` and instruction_addr `0x1a`. A
            // plain address becomes instruction_addr only.
            const qsizetype plus = value.indexOf("+0x");
            QJsonObject frame;
            if (plus > 0) {
                frame.insert(QStringLiteral("package"), QString::fromUtf8(value.left(plus)));
                frame.insert(QStringLiteral("instruction_addr"), QString::fromLatin1(value.mid(plus + 1)));
            } else {
                frame.insert(QStringLiteral("instruction_addr"), QString::fromLatin1(value));
            }
            frames.prepend(frame); // innermost last, as the envelope wants it
        } else if (key == "context")
            context = QJsonDocument::fromJson(value).object();
    }
    // Only crash and hang reports become events. A missing or other kind gives nullopt.
    if (kind != u"crash" && kind != u"hang")
        return std::nullopt;
    const bool crash = kind == u"crash";
    // For a crash, the type is the signal's name and the value is `Fatal signal <n>`. For a hang
    // with duration_ms=5000, the value is `App hanging for at least 5000 ms.`.
    QJsonObject exception{
        {QStringLiteral("type"),
         crash ? QString::fromLatin1(signalName(signo)) : QStringLiteral("App Hanging")},
        {QStringLiteral("value"), crash ? QStringLiteral("Fatal signal %1").arg(signo)
                                        : QStringLiteral("App hanging for at least %1 ms.").arg(hangMs)},
        {QStringLiteral("mechanism"),
         QJsonObject{
             {QStringLiteral("type"), crash ? QStringLiteral("signalhandler") : QStringLiteral("watchdog")},
             {QStringLiteral("handled"), false}}}};
    if (!frames.isEmpty())
        exception.insert(QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), frames}});
    // The release comes from the report's context when present, else from this build's release.
    const QString release = context.value(QStringLiteral("release")).toString(fallbackRelease);
    QJsonObject os;
    os.insert(QStringLiteral("name"), QStringLiteral("Linux"));
    QJsonObject osContext;
    osContext.insert(QStringLiteral("os"), os);
    // Each send gets a fresh event id. A report without `time` is stamped at epoch second 0.
    QJsonObject event{{QStringLiteral("event_id"), hexId()},
                      {QStringLiteral("timestamp"), isoTime(QDateTime::fromSecsSinceEpoch(time, Qt::UTC))},
                      {QStringLiteral("platform"), QStringLiteral("native")},
                      {QStringLiteral("level"), crash ? QStringLiteral("fatal") : QStringLiteral("error")},
                      {QStringLiteral("release"), release},
                      {QStringLiteral("contexts"), osContext}};
    QJsonArray exceptions;
    exceptions.append(exception);
    QJsonObject exceptionList;
    exceptionList.insert(QStringLiteral("values"), exceptions);
    event.insert(QStringLiteral("exception"), exceptionList);
    const QJsonArray crumbs = context.value(QStringLiteral("breadcrumbs")).toArray();
    if (!crumbs.isEmpty())
        event.insert(QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), crumbs}});
    // A `user` key is copied if the context has one, but beforeSend() removes it before posting.
    if (context.contains(QStringLiteral("user")))
        event.insert(QStringLiteral("user"), context.value(QStringLiteral("user")));
    return event;
}

} // namespace

// ---- the hang watchdog ----

struct CrashReporter::Watchdog
{
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;

    // The heartbeat starts at now, so the time before the first beat does not count as silence.
    explicit Watchdog(qint64 timeoutMs)
    {
        g_lastBeatMs.store(steadyMs());
        thread = std::thread([this, timeoutMs] {
            bool reported = false;
            int count = 0;
            // The poll interval is min(250, timeout/4 + 1) ms. A 2000 ms timeout polls every 250
            // ms, and a 400 ms timeout every 101 ms.
            const qint64 intervalMs = std::min<qint64>(250, timeoutMs / 4 + 1);
            qint64 lastTick = steadyMs();
            qint64 resumedAt = lastTick;
            std::unique_lock lock(mutex);
            // wait_for returns true only once stop is set. That ends the loop without waiting out
            // the interval.
            while (!wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop; })) {
                const qint64 now = steadyMs();
                // This thread itself did not run for a long while: the whole
                // process was stopped (job control, a debugger) or starved, not
                // the main thread hung. Silence counts again from here.
                if (now - lastTick > intervalMs + timeoutMs / 2)
                    resumedAt = now;
                lastTick = now;
                // Silence is measured from the later of the last beat and the last resume. For
                // example, a beat at 1000, a resume at 0 and now at 3500 give 2500 ms.
                const qint64 silent = now - std::max(g_lastBeatMs.load(), resumedAt);
                // A beat that ends the silence re-arms reporting for the next hang.
                if (silent < timeoutMs) {
                    reported = false;
                    continue;
                }
                // One report is written per hang, however long it lasts.
                if (reported)
                    continue;
                reported = true;
                char path[4096];
                snprintf(path, sizeof path, "%s%d.report", g_hangPathPrefix, ++count);
                const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                // An existing file of that name is left alone and the hang goes unreported.
                // reported stays true, so the same hang is not retried.
                if (fd < 0)
                    continue;
                writeHeader(fd, "hang");
                put(fd, "duration_ms=");
                putNumber(fd, static_cast<unsigned long long>(silent));
                put(fd, "\n");
                writeContext(fd);
                ::close(fd);
            }
        });
    }
    // This sets stop under the mutex so the waiting thread sees it, then wakes the thread and
    // joins it. After destruction, no report is being written.
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
};

// ---- DSN ----

std::optional<CrashDsn> CrashDsn::parse(const QString &dsn)
{
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    static const QRegularExpression hexKey(QStringLiteral("^[0-9a-fA-F]{32}$"));
    static const QRegularExpression project(QStringLiteral("^/[0-9]+$"));
    if (!url.isValid() || !hexKey.match(url.userName()).hasMatch() || !project.match(url.path()).hasMatch())
        return std::nullopt;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(QStringLiteral("/api%1/envelope/").arg(url.path()));
    // An endpoint that checkedServiceUrl() finds invalid also turns reporting off.
    if (!checkedServiceUrl(endpoint.toString()).isValid())
        return std::nullopt;
    return CrashDsn{endpoint, url.userName()};
}

// ---- the reporter ----

CrashReporter::CrashReporter(platform::AppSettings &settings, QNetworkAccessManager &network, Options options,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_network(network), m_options(std::move(options))
{
    keepNetworkDebugOff();
}

CrashReporter::~CrashReporter()
{
    // Destroying a started reporter ends the run cleanly, which removes handlers, the watchdog and
    // the session file.
    close();
}

bool CrashReporter::optedIn() const
{
    return m_settings.telemetryOptIn();
}

void CrashReporter::startIfOptedIn(const QString &dsn)
{
    // Without consent, any reports left on disk are deleted unsent.
    if (optedIn()) {
        start(dsn);
    } else {
        m_configured = false;
        deletePending();
    }
}

void CrashReporter::configure(const QString &dsn)
{
    // A yes starts reporting only if it is not already running, so repeated calls do not restart
    // it. A no closes a running reporter and drops its reports.
    if (optedIn()) {
        if (!m_configured)
            startIfOptedIn(dsn);
    } else if (m_configured) {
        close();
        deletePending();
    }
}

void CrashReporter::start(const QString &dsn)
{
    // Every later postEnvelope() dereferences m_dsn, so it is set before anything is sent.
    m_dsn = CrashDsn::parse(dsn);
    if (!m_dsn) {
        qCInfo(lcCrashReporter) << (dsn.trimmed().isEmpty() ? "Crash reports off: no DSN in this build"
                                                            : "Crash reports off: the DSN is not usable");
        m_configured = false;
        return;
    }
    if (auto made = platform::ensurePrivateDirectory(m_options.directory); !made) {
        qCWarning(lcCrashReporter) << "Crash reports off: no private folder:" << made.error();
        m_configured = false;
        return;
    }
    const QByteArray dir = QFile::encodeName(m_options.directory);
    // The stamp has the form `<seconds>-<pid>`, which keeps this run's files apart from earlier
    // runs' files.
    const QByteArray stamp =
        QByteArray::number(QDateTime::currentSecsSinceEpoch()) + '-' + QByteArray::number(qint64(::getpid()));
    qstrncpy(g_crashPath, QByteArray(dir + "/crash-" + stamp + ".report").constData(), sizeof g_crashPath);
    qstrncpy(g_hangPathPrefix, QByteArray(dir + "/hang-" + stamp + '-').constData(), sizeof g_hangPathPrefix);
    m_configured = true;
    // The context is published before the handlers go in, so a crash right after installation
    // already carries the release.
    publishContext();
    installHandlers();
    m_watchdog = std::make_unique<Watchdog>(m_options.hangTimeout.count());
    m_heartbeat = new QTimer(this);
    // The heartbeat runs at a tenth of the timeout, and never faster than 50 ms. A 2000 ms timeout
    // beats every 200 ms.
    m_heartbeat->setInterval(
        std::chrono::milliseconds(std::max<qint64>(50, m_options.hangTimeout.count() / 10)));
    connect(m_heartbeat, &QTimer::timeout, this, &CrashReporter::beat);
    m_heartbeat->start();
    qCInfo(lcCrashReporter) << "Crash reports on";
    // The previous session is read before pending reports are trimmed and sent, so its crashed
    // status can see their crash files. Both happen before this run's session file replaces the
    // old one.
    sendPreviousSession();
    sendPending();
    // This run's session: removed by close(); found at the next start, it means
    // the run ended without closing (crashed, killed or hung).
    const QByteArray session =
        QJsonDocument(QJsonObject{{QStringLiteral("sid"), hexId()},
                                  {QStringLiteral("started"), isoTime(QDateTime::currentDateTimeUtc())},
                                  {QStringLiteral("release"), m_options.release}})
            .toJson(QJsonDocument::Compact);
    if (auto written = platform::writeFileAtomically(sessionPath(), session); !written)
        qCWarning(lcCrashReporter) << "Could not record this run's session:" << written.error();
}

QString CrashReporter::sessionPath() const
{
    return m_options.directory + QStringLiteral("/session.run");
}

void CrashReporter::sendPreviousSession()
{
    QFile file(sessionPath());
    // If no session file exists, the last run closed cleanly, or reporting was off.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject run = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    file.close();
    // The file is removed even when it is unreadable, so one bad file is not re-read at every
    // start.
    QFile::remove(sessionPath());
    if (run.value(QStringLiteral("sid")).toString().isEmpty())
        return;
    bool crashed = false;
    // Any pending report named `crash-…` marks the last session crashed. Otherwise it ended
    // abnormally, for example through a kill or a hang.
    for (const QString &path : pendingReports())
        crashed = crashed || QFileInfo(path).fileName().startsWith(u"crash-");
    const QJsonObject session{
        {QStringLiteral("sid"), run.value(QStringLiteral("sid"))},
        {QStringLiteral("init"), false},
        {QStringLiteral("started"), run.value(QStringLiteral("started"))},
        {QStringLiteral("timestamp"), isoTime(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("status"), crashed ? QStringLiteral("crashed") : QStringLiteral("abnormal")},
        {QStringLiteral("errors"), crashed ? 1 : 0},
        {QStringLiteral("attrs"),
         QJsonObject{{QStringLiteral("release"), run.value(QStringLiteral("release"))}}}};
    QNetworkReply *reply = postEnvelope(QStringLiteral("session"), QString(), session);
    // The reply is deleted when it finishes, and its result is not checked. A failed session
    // update is not retried.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QNetworkReply *CrashReporter::postEnvelope(const QString &type, const QString &eventId,
                                           const QJsonObject &payload)
{
    // The envelope has three newline-ended lines: a header with the send time and an optional
    // event id, an item header with the payload's byte length, then the compact payload.
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    QJsonObject headerObject{{QStringLiteral("sent_at"), isoTime(QDateTime::currentDateTimeUtc())}};
    if (!eventId.isEmpty())
        headerObject.insert(QStringLiteral("event_id"), eventId);
    const QByteArray header = QJsonDocument(headerObject).toJson(QJsonDocument::Compact);
    const QByteArray item =
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("length"), body.size()}})
            .toJson(QJsonDocument::Compact);
    // This is called only after start() has parsed a DSN, so m_dsn holds a value here.
    QNetworkRequest request =
        platform::serviceRequest(m_dsn->envelopeUrl, std::chrono::seconds(30), platform::Redirects::Refused);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", "Sentry sentry_version=7, sentry_client=halcyra/" +
                                              m_options.release.toUtf8() +
                                              ", sentry_key=" + m_dsn->publicKey.toLatin1());
    // A report goes to the ingest address only (a redirect is an answer, not
    // followed), and its answer is small.
    return platform::limitReplySize(m_network.post(request, header + '\n' + item + '\n' + body + '\n'),
                                    platform::kSmallReplyLimit);
}

void CrashReporter::close()
{
    // The early return makes close() idempotent, and it is a no-op when start() never succeeded.
    if (!m_configured)
        return;
    m_configured = false;
    // Handlers are removed and the watchdog is joined before the session file goes, so no report
    // is written after the run is declared clean.
    removeHandlers();
    m_watchdog.reset();
    delete m_heartbeat;
    m_heartbeat = nullptr;
    QFile::remove(sessionPath()); // this run ends cleanly
    qCInfo(lcCrashReporter) << "Crash reports off";
}

void CrashReporter::beat()
{
    g_lastBeatMs.store(steadyMs());
}

Breadcrumb CrashReporter::beforeBreadcrumb(Breadcrumb breadcrumb)
{
    // The `path` and `filename` keys are dropped from breadcrumb data before it is stored.
    if (breadcrumb.data) {
        breadcrumb.data->remove(QStringLiteral("path"));
        breadcrumb.data->remove(QStringLiteral("filename"));
    }
    return breadcrumb;
}

QJsonObject CrashReporter::beforeSend(QJsonObject event)
{
    event.remove(QStringLiteral("user"));
    return event;
}

void CrashReporter::addBreadcrumb(Breadcrumb breadcrumb)
{
    // Breadcrumbs are not kept while reporting is off.
    if (!m_configured)
        return;
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    m_breadcrumbs.append(beforeBreadcrumb(std::move(breadcrumb)));
    // Only the newest 50 breadcrumbs are kept, and the oldest go first.
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.removeFirst();
    publishContext();
}

// What a report written from a signal handler carries besides the stack:
// serialized here, on the main thread, into the buffer the handler does not read.
void CrashReporter::publishContext()
{
    QJsonArray crumbs;
    for (const Breadcrumb &b : std::as_const(m_breadcrumbs))
        crumbs.append(breadcrumbJson(b));
    QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("release"), m_options.release},
                                                {QStringLiteral("breadcrumbs"), crumbs}})
                          .toJson(QJsonDocument::Compact);
    // The oldest breadcrumbs are dropped until the JSON is under 32 KiB. A context too large even
    // with none left is cut at the buffer size below.
    while (json.size() >= qsizetype(kContextBytes) && !crumbs.isEmpty()) {
        crumbs.removeFirst();
        json = QJsonDocument(QJsonObject{{QStringLiteral("release"), m_options.release},
                                         {QStringLiteral("breadcrumbs"), crumbs}})
                   .toJson(QJsonDocument::Compact);
    }
    // Only the slot readers are not using is written. The release store then makes the new slot
    // visible only after its bytes and length are in place.
    const int next = 1 - g_contextIndex.load(std::memory_order_relaxed);
    const size_t length = std::min(size_t(json.size()), kContextBytes);
    memcpy(g_context[next], json.constData(), length);
    g_contextLength[next] = length;
    g_contextIndex.store(next, std::memory_order_release);
}

QStringList CrashReporter::pendingReports() const
{
    QStringList paths;
    const QDir dir(m_options.directory);
    // QDir::Time sorts newest first, and Reversed makes the list oldest first.
    for (const QString &name :
         dir.entryList({QStringLiteral("*.report")}, QDir::Files, QDir::Time | QDir::Reversed))
        paths.append(dir.filePath(name));
    return paths;
}

void CrashReporter::deletePending()
{
    for (const QString &path : pendingReports())
        QFile::remove(path);
}

void CrashReporter::sendPending()
{
    // sendPending() relies on this oldest-first order, so the trimming below removes the oldest
    // reports.
    QStringList paths = pendingReports();
    // Only the newest few are kept; older ones are dropped unsent.
    while (paths.size() > kMaxPendingReports)
        QFile::remove(paths.takeFirst());
    for (const QString &path : std::as_const(paths)) {
        // This run's own crash path is skipped. A file by that name is left for a later start.
        if (path == QFile::decodeName(g_crashPath))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // At most 1 MiB of a report is read.
        const std::optional<QJsonObject> parsed = eventFromReport(file.read(1024 * 1024), m_options.release);
        file.close();
        if (!parsed) {
            qCWarning(lcCrashReporter) << "Dropped an unreadable crash report";
            QFile::remove(path);
            continue;
        }
        const QJsonObject event = beforeSend(*parsed);
        const QString eventId = event.value(QStringLiteral("event_id")).toString();
        QNetworkReply *reply = postEnvelope(QStringLiteral("event"), eventId, event);
        connect(reply, &QNetworkReply::finished, this, [this, reply, path, eventId] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A 2xx answer confirms the report, so the file is deleted and reportSent is emitted
            // with the event id.
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                QFile::remove(path);
                emit reportSent(eventId);
            } else if (status >= 400 && status < 500 && status != 429) {
                qCWarning(lcCrashReporter) << "Crash report refused (status" << status << "); dropped";
                QFile::remove(path);
            } else if (platform::replyTooLarge(reply)) {
                qCWarning(lcCrashReporter).noquote()
                    << QStringLiteral("Crash report not confirmed (%1); kept for the next start")
                           .arg(platform::replyTooLargeText(platform::kSmallReplyLimit));
            } else {
                qCInfo(lcCrashReporter)
                    << "Crash report not sent (status" << status << "); kept for the next start";
            }
        });
    }
}

} // namespace halcyra::services
