// The file list at the size users give it: a folder of 20,000 files added (with the longest the
// window went unserved meanwhile), all selected and removed, sorted by a header, and one finished
// member reported, on the real widgets (run with
// QT_QPA_PLATFORM=offscreen). Not a test: timing decides nothing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/EntryTexts.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/ListCommands.h"
#include "app/MainWindow.h"

using namespace quillpak;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20000;

// kFiles small files in a few subfolders, made once per process.
const fs::path& MusicFolder() {
    static fs::path folder = [] {
        fs::path root = fs::temp_directory_path() / "quillpak-list-bench";
        fs::remove_all(root);
        for (int i = 0; i < kFiles; ++i) {
            fs::path file =
                root / ("disc" + std::to_string(i % 20)) / ("track " + std::to_string(i) + ".wav");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << std::string(static_cast<size_t>(100 + i % 977), 'x');
        }
        return root;
    }();
    return folder;
}

std::unique_ptr<MainWindow> MakeWindow() {
    auto frame = std::make_unique<MainWindow>();
    frame->Initialize();
    theOptions.recurseSubfolders = true;
    frame->show();
    return frame;
}

void BM_AddFolder(benchmark::State& state) {
    const fs::path& folder = MusicFolder();
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = MakeWindow();
        state.ResumeTiming();
        frame->Commands().AddFolder(folder.string());
        QApplication::processEvents();
        state.PauseTiming();
        if (frame->Model().rowCount() != kFiles) state.SkipWithError("files missing");
        frame.reset();
        state.ResumeTiming();
    }
}

// The longest time the window's event loop did not run while the folder was added: a timer due
// every 5 ms records how late each of its ticks came.
void BM_AddFolderLongestStall(benchmark::State& state) {
    const fs::path& folder = MusicFolder();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = MakeWindow();
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 stall = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            stall = std::max(stall, now - lastTick);
            lastTick = now;
        });
        state.ResumeTiming();
        clock.start();
        ticks.start(5);
        frame->Commands().AddFolder(folder.string());
        stall = std::max(stall, clock.nsecsElapsed() - lastTick);
        state.PauseTiming();
        longest = std::max(longest, static_cast<double>(stall) / 1e6);
        if (frame->Model().rowCount() != kFiles) state.SkipWithError("files missing");
        frame.reset();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;
}

void BM_SelectAllAndRemove(benchmark::State& state) {
    const fs::path& folder = MusicFolder();
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = MakeWindow();
        frame->Commands().AddFolder(folder.string());
        QApplication::processEvents();
        state.ResumeTiming();
        frame->Commands().SelectWhere(32776);
        frame->Commands().Remove();
        QApplication::processEvents();
        state.PauseTiming();
        if (frame->Model().rowCount() != 0) state.SkipWithError("rows left");
        frame.reset();
        state.ResumeTiming();
    }
}

void BM_SortByHeader(benchmark::State& state) {
    auto frame = MakeWindow();
    frame->Commands().AddFolder(MusicFolder().string());
    int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        frame->View().SortByColumn(column);
        QApplication::processEvents();
    }
}

// What one finished member costs the list: redrawing an entry deep in the list.
void BM_EntryChanged(benchmark::State& state) {
    auto frame = MakeWindow();
    frame->Commands().AddFolder(MusicFolder().string());
    FileEntry* last = frame->Model().EntryAt(kFiles - 1);
    for (auto _ : state) {
        last->flags ^= EntryDone;
        frame->Model().Refresh(last);
        benchmark::DoNotOptimize(frame->Model().IsFileListed(last->path));
    }
}

}  // namespace

BENCHMARK(BM_AddFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddFolderLongestStall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectAllAndRemove)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByHeader)
    ->Arg(ColumnName)
    ->Arg(ColumnRatio)
    ->Arg(ColumnSize)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntryChanged)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InitProcessFolders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
