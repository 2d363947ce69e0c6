// Transcript reading on a generated transcript of at least 64 MB, shaped like
// the recorded Claude Code transcripts (every record kind, same proportions):
//   - simdjson's own iterate_many over the same bytes, as the baseline;
//   - the digest and the full message parse, each run in turns with that
//     baseline (baseline first, then second, round by round) so that both
//     meet the machine in the same state: their throughput as a ratio to
//     the baseline's in the same round, the median of the rounds
//     ("x_iterate_many") with the lowest and highest ("x_min", "x_max"),
//     and the full parse's peak memory as a multiple of the file size
//     ("peak_x_file");
//   - the incremental parse of 4 KB appended to transcripts of growing size.
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace halcyra;
using transcripts::ConversationParser;

namespace {

const QString kCwd = QStringLiteral("/home/dev/project");
constexpr qint64 kTargetBytes = 64LL * 1024 * 1024;

QString sessionName(qint64 size)
{
    return QStringLiteral("bench-%1").arg(size);
}

// The recorded lines of every fixture transcript, without /clear (the
// generated conversation is one long session).
QList<QByteArray> fixtureLines()
{
    QList<QByteArray> lines;
    const QString root = QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/transcripts/claude-code");
    QDirIterator it(root, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &path : files) {
        if (path.contains(QLatin1String("/subagents/")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.isEmpty() && !line.contains("<command-name>/clear</command-name>"))
                lines << line;
        }
    }
    return lines;
}

// Makes the tool-use ids and record ids of a line unique with `tag`.
void retag(QByteArray &line, const QByteArray &tag)
{
    line.replace("\"toolu_", QByteArray("\"toolu_" + tag));
    line.replace("\"uuid\": \"", QByteArray("\"uuid\": \"" + tag));
}

// The lines again with ids made unique for round `round`.
QByteArray round(const QList<QByteArray> &lines, int round)
{
    const QByteArray tag = "r" + QByteArray::number(round) + "-";
    QByteArray out;
    for (QByteArray line : lines) {
        retag(line, tag);
        out += line;
        out += '\n';
    }
    return out;
}

struct Corpus
{
    QTemporaryDir home;
    QByteArray full;               // at least 64 MB
    QList<QByteArray> appendLines; // user and assistant lines, for 4 KB appends
    std::unique_ptr<simdjson::padded_string> padded;

    Corpus()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        const QList<QByteArray> lines = fixtureLines();
        for (const QByteArray &line : lines) {
            if (line.contains("\"type\": \"assistant\"") || line.contains("\"type\": \"user\""))
                appendLines << line;
        }
        for (int r = 0; full.size() < kTargetBytes; ++r)
            full += round(lines, r);
        padded = std::make_unique<simdjson::padded_string>(full.constData(), size_t(full.size()));
        writeSession(full.size());
    }

    // A transcript of about `size` bytes (whole lines), as a session's file.
    QString writeSession(qint64 size)
    {
        const qsizetype end = size >= full.size() ? full.size() : full.lastIndexOf('\n', size) + 1;
        const QString path = transcripts::transcriptPath(kCwd, sessionName(size) + QStringLiteral(".jsonl"));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(full.constData(), end) != end)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

Corpus &corpus()
{
    static Corpus c;
    return c;
}

// One pass of simdjson's iterate_many over the corpus, reading each record's
// type: the baseline. Returns the records read.
size_t iterateMany(simdjson::ondemand::parser &parser)
{
    Corpus &c = corpus();
    simdjson::ondemand::document_stream docs;
    if (parser.iterate_many(*c.padded, 8 * 1024 * 1024).get(docs) != simdjson::SUCCESS)
        qFatal("iterate_many failed");
    size_t records = 0;
    for (auto doc : docs) {
        std::string_view type;
        if (doc["type"].get_string().get(type) == simdjson::SUCCESS)
            ++records;
    }
    return records;
}

template <typename Fn> double secondsOf(Fn &&fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `fn` over the corpus and the baseline in turns, the baseline first in
// even rounds and second in odd ones, and sets fn's time as the iteration's
// and its throughput against the baseline's of the same round.
template <typename Fn> void againstIterateMany(benchmark::State &state, Fn &&fn)
{
    simdjson::ondemand::parser parser;
    parser.threaded = false; // single-threaded, like the readers it is compared with
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool baselineFirst = ratios.size() % 2 == 0;
        double baseline = 0;
        if (baselineFirst)
            baseline = secondsOf([&] { benchmark::DoNotOptimize(iterateMany(parser)); });
        const double seconds = secondsOf(fn);
        if (!baselineFirst)
            baseline = secondsOf([&] { benchmark::DoNotOptimize(iterateMany(parser)); });
        state.SetIterationTime(seconds);
        ratios.push_back(baseline / seconds);
    }
    state.SetBytesProcessed(state.iterations() * corpus().full.size());
    std::sort(ratios.begin(), ratios.end());
    if (ratios.empty())
        return;
    state.counters["x_iterate_many"] = ratios[ratios.size() / 2];
    state.counters["x_min"] = ratios.front();
    state.counters["x_max"] = ratios.back();
}

void BM_SimdjsonIterateMany(benchmark::State &state)
{
    simdjson::ondemand::parser parser;
    parser.threaded = false;
    size_t records = 0;
    for (auto _ : state) {
        records = iterateMany(parser);
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(state.iterations() * corpus().full.size());
    state.counters["records"] = double(records);
}

void BM_Digest(benchmark::State &state)
{
    Corpus &c = corpus();
    model::ConversationInfo info;
    againstIterateMany(state, [&] {
        info = ConversationParser::parseContent(*c.padded);
        benchmark::DoNotOptimize(info);
    });
    if (!info.lastMessage)
        state.SkipWithError("empty digest");
}

double peakMultipleOfFile(qint64 size);

void BM_FullMessageParse(benchmark::State &state)
{
    Corpus &c = corpus();
    qsizetype messages = 0;
    againstIterateMany(state, [&] {
        ConversationParser parser;
        messages = parser.parseHistory(sessionName(c.full.size()), kCwd).messages.size();
    });
    state.counters["messages"] = double(messages);
    state.counters["peak_x_file"] = peakMultipleOfFile(c.full.size());
}

void BM_Incremental4KB(benchmark::State &state)
{
    Corpus &c = corpus();
    const qint64 size = state.range(0) * 1024 * 1024;
    const QString session = sessionName(size);
    const QString path = c.writeSession(size);
    ConversationParser parser;
    parser.parseHistory(session, kCwd);
    QFile file(path);
    if (!file.open(QIODevice::Append))
        qFatal("cannot append");
    int n = 0;
    qsizetype lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray chunk;
        while (chunk.size() < 4096) {
            QByteArray line = c.appendLines.at(lines++ % c.appendLines.size());
            retag(line, "i" + QByteArray::number(++n) + "-");
            chunk += line + '\n';
        }
        file.write(chunk);
        file.flush();
        state.ResumeTiming();
        auto update = parser.parseIncrementalUpdate(session, kCwd);
        benchmark::DoNotOptimize(update);
    }
}

// The full parse's peak resident memory in a fresh process, as a multiple of
// the file size.
double peakMultipleOfFile(qint64 size)
{
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 0;
    const QByteArray command = QByteArray(exe, n) + " --peak-parse " + QByteArray::number(size);
    FILE *pipe = ::popen(command.constData(), "r");
    if (!pipe)
        return 0;
    double peakKb = 0, startKb = 0;
    if (std::fscanf(pipe, "%lf %lf", &startKb, &peakKb) != 2)
        peakKb = 0;
    ::pclose(pipe);
    return (peakKb - startKb) * 1024.0 / double(size);
}

double statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

} // namespace

BENCHMARK(BM_SimdjsonIterateMany)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond)->MinTime(3)->UseManualTime();
BENCHMARK(BM_FullMessageParse)->Unit(benchmark::kMillisecond)->MinTime(2)->UseManualTime();
BENCHMARK(BM_Incremental4KB)->Unit(benchmark::kMicrosecond)->Arg(1)->Arg(16)->Arg(64);

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--peak-parse") == 0) {
        // Child of BM_FullMessageParse: HOME was inherited from the parent.
        const qint64 size = QByteArray(argv[2]).toLongLong();
        const double start = statusKb("VmRSS:");
        ConversationParser parser;
        const auto messages = parser.parseHistory(sessionName(size), kCwd).messages;
        std::printf("%.0f %.0f\n", start, statusKb("VmHWM:"));
        return messages.isEmpty() ? 1 : 0;
    }
    corpus();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
