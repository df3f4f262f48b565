// The escape pod import through the main screen's flow, as the user starts
// it: the longest turn of the interface thread while a pod with one 800 MiB
// entry is read, checked, staged, offered to the font library and cleaned
// up. A 1 ms timer on the interface thread records the largest gap between
// its ticks; goal: no turn over 50 ms, so the spinner keeps turning.
#include "screens/main_screen.h"
#include "screens/screens_test_support.h"
#include "services/folder_locator.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/escape_pod_service.h"
#include "services/library/font_library_service.h"
#include "support/task_wait.h"
#include "widgets/file_dialogs.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 bigEntryBytes = 800ll << 20;
constexpr double goalMs = 50;

void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP entry's header fields after the signature and the versions.
QByteArray headerFields(quint32 crc, quint32 size, const QByteArray &name)
{
    QByteArray fields;
    put16(fields, 0x0800);  // UTF-8 names
    put16(fields, 0);       // stored
    put16(fields, 0);
    put16(fields, (1 << 5) | 1);
    put32(fields, crc);
    put32(fields, size);
    put32(fields, size);
    put16(fields, quint32(name.size()));
    put16(fields, 0);
    return fields;
}

// Writes a pod of one incompressible 800 MiB font entry and the manifest,
// stored (as other tools may re-zip it), streamed so that the benchmark
// itself never holds the entry.
bool writeBigPod(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    struct Entry {
        QByteArray name;
        quint32 crc;
        quint32 size;
        quint32 offset;
    };
    std::vector<Entry> entries;
    auto writeEntry = [&](const QByteArray &name, qint64 size, const std::function<void(QByteArray &, qint64)> &fill) {
        // The CRC is only known after the data: written first as zero, patched after.
        const qint64 offset = file.pos();
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 0x0014);
        local.append(headerFields(0, quint32(size), name));
        local.append(name);
        file.write(local);
        quint32 crc = quint32(crc32(0, nullptr, 0));
        QByteArray chunk;
        for (qint64 done = 0; done < size;) {
            const qint64 want = std::min<qint64>(size - done, 8 << 20);
            chunk.resize(want);
            fill(chunk, done);
            crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size())));
            file.write(chunk);
            done += want;
        }
        const qint64 end = file.pos();
        file.seek(offset + 14);
        QByteArray crcBytes;
        put32(crcBytes, crc);
        file.write(crcBytes);
        file.seek(end);
        entries.push_back({name, crc, quint32(size), quint32(offset)});
    };
    quint64 state = 0x9E3779B97F4A7C15ull;
    writeEntry("fonts/big.ttf", bigEntryBytes, [&](QByteArray &chunk, qint64) {
        auto *words = reinterpret_cast<quint64 *>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
    });
    const QByteArray manifest = EscapePodArchive::manifest({QStringLiteral("big.ttf")}, {}, 0);
    writeEntry("manifest.json", manifest.size(), [&](QByteArray &chunk, qint64 at) { chunk = manifest.mid(at, chunk.size()); });

    const qint64 directoryAt = file.pos();
    QByteArray directory;
    for (const Entry &entry : entries) {
        put32(directory, 0x02014b50);
        put16(directory, 0x0014);
        put16(directory, 0x0014);
        directory.append(headerFields(entry.crc, entry.size, entry.name));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0x01A40000);
        put32(directory, entry.offset);
        directory.append(entry.name);
    }
    const quint32 directorySize = quint32(directory.size());
    put32(directory, 0x06054b50);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, quint32(entries.size()));
    put16(directory, quint32(entries.size()));
    put32(directory, directorySize);
    put32(directory, quint32(directoryAt));
    put16(directory, 0);
    file.write(directory);
    return file.error() == QFileDevice::NoError;
}

// Records the largest gap between the ticks of a 1 ms timer on this thread.
class TurnWatchdog {
public:
    TurnWatchdog()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longestNs = std::max(_longestNs, _sinceTick.nsecsElapsed());
            _sinceTick.restart();
        });
        _sinceTick.start();
        _timer.start();
    }
    double longestMs() const { return double(std::max(_longestNs, _sinceTick.nsecsElapsed())) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _sinceTick;
    qint64 _longestNs = 0;
};

void importTurns(benchmark::State &state)
{
    QTemporaryDir root;
    const QString temp = root.filePath(QStringLiteral("temp"));
    QDir().mkpath(temp);
    FolderLocator::setTempDirOverride(temp);
    FolderLocator::setDocumentsDirOverride(root.filePath(QStringLiteral("documents")));
    const QString pod = root.filePath(QStringLiteral("big_pod.zip"));
    if (!writeBigPod(pod)) {
        state.SkipWithError("cannot write the pod");
        return;
    }

    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    auto screen = std::make_unique<MainScreen>(dialogs);
    screen->resize(1000, 700);
    screen->show();
    task_wait::until([&] { return !screen->fontLibrary()->isLoading(); });

    double longest = 0;
    double seconds = 0;
    QString outcome;
    for (auto _ : state) {
        dialogs->queueAnswer(pod);
        QElapsedTimer total;
        total.start();
        TurnWatchdog watchdog;
        task_wait::wait(MainScreenTestAccess::importEscapePod(*screen), 600000);
        longest = std::max(longest, watchdog.longestMs());
        seconds = total.nsecsElapsed() / 1e9;
        outcome = SnackBar::of(screen.get())->history().empty() ? QString()
                                                                 : SnackBar::of(screen.get())->history().back().text;
    }
    if (!outcome.contains(QStringLiteral("スキップ 1 件")))
        state.SkipWithError(("unexpected outcome: " + outcome).toUtf8().constData());
    state.counters["longest_turn_ms"] = longest;
    state.counters["goal_ms"] = goalMs;
    state.counters["import_s"] = seconds;
    state.SetLabel(longest <= goalMs ? "within goal" : "over goal");
    screen.reset();
    FolderLocator::clearOverrides();
}

} // namespace

BENCHMARK(importTurns)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
