// Cost of a frame with N drops moving on a 1920×1080 overlay drawn by the software scene graph:
// CPU time per frame, frames rendered while nothing moves (should be none), and pictures rebuilt
// during steady frames (should be none: no shaping or decoding once a drop is on screen).
//
//   QT_QPA_PLATFORM=offscreen overlay_frames
//   valgrind --tool=callgrind overlay_frames --benchmark_filter='Frames/10$'   (and /200, for the per-drop cost)
#include "DummyStatus.h"
#include "ImageStore.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "SettingManager.h"
#include "SettingsEnvironment.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {

struct Scene : SettingsEnvironment
{
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    OverlayWindowController overlay{settings, streams, center, clock};
    int frames = 0;

    explicit Scene(int dropCount)
    {
        overlay.setImageStore(images);
        overlay.setCursorPositionSource([] { return QPoint(-100, -100); });
        settings.setFont(QFont(QStringLiteral("DejaVu Sans"), 36));
        overlay.window()->setGeometry(0, 0, 1920, 1080);
        overlay.showWindow();
        overlay.window()->setGeometry(0, 0, 1920, 1080);
        QObject::connect(overlay.window(), &QQuickWindow::frameSwapped, overlay.window(), [this] { ++frames; });
        // Every 35 ms a new drop: rows fill, then newcomers share rows with drops far enough ahead.
        for (int i = 0; i < dropCount; ++i) {
            QEventLoop loop;
            QObject::connect(&overlay, &OverlayWindowController::statusHandled, &loop, &QEventLoop::quit);
            overlay.streamControllerDidReceivedStatus(streams,
                                                      std::make_shared<DummyStatus>(QStringLiteral("drop %1").arg(i)));
            loop.exec();
            clock.advance(35ms);
        }
        frame();
    }

    // One frame's worth of time; waits (idle, not counted as CPU) for the frame it asks for.
    void frame()
    {
        const int before = frames;
        clock.advance(16ms);
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        const auto swapped = QObject::connect(overlay.window(), &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit,
                                              Qt::QueuedConnection);
        if (frames == before) {
            loop.exec();
        }
        QObject::disconnect(swapped);
    }

    quint64 pictureVersions() const
    {
        quint64 sum = 0;
        for (const RainDropViewController *drop : overlay.rainDrops()) {
            sum += drop->pictureVersion();
        }
        return sum;
    }
};

// Kept out of line so callgrind can count the steady frames alone (--toggle-collect).
[[gnu::noinline]] void steadyFrames(Scene &scene, benchmark::State &state)
{
    for (auto _ : state) {
        scene.frame();
    }
}

void Frames(benchmark::State &state)
{
    Scene scene(static_cast<int>(state.range(0)));
    const auto onScreen = scene.overlay.rainDrops().size();
    const quint64 versions = scene.pictureVersions();
    const int framesBefore = scene.frames;
    steadyFrames(scene, state);
    state.counters["drops"] = static_cast<double>(onScreen);
    state.counters["frames_rendered"] = scene.frames - framesBefore;
    state.counters["pictures_rebuilt"] = static_cast<double>(scene.pictureVersions() - versions);
    state.counters["drops_left"] = static_cast<double>(onScreen - scene.overlay.rainDrops().size());
}
BENCHMARK(Frames)->Arg(10)->Arg(50)->Arg(200)->Iterations(120)->Unit(benchmark::kMicrosecond);

void Idle(benchmark::State &state)
{
    Scene scene(10);
    scene.clock.advance(12s); // every drop has left
    scene.frame();            // the frame that clears them
    const int framesBefore = scene.frames;
    for (auto _ : state) {
        scene.frame();
    }
    state.counters["drops"] = static_cast<double>(scene.overlay.rainDrops().size());
    state.counters["frames_rendered"] = scene.frames - framesBefore;
}
BENCHMARK(Idle)->Iterations(120)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
