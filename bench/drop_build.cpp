// Cost of turning a typical post into a drop picture: HTML import, shaping for one line and
// rasterising text, shadow, avatar and two custom emoji.
//
//   drop_build --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//   valgrind --tool=callgrind drop_build --benchmark_filter=Whole --benchmark_min_time=1x
#include "DropRenderer.h"
#include "RichText.h"
#include "SettingsEnvironment.h"
#include "Status.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

const QString Post = QStringLiteral(
    "<p>Finally finished the rain gauge for the allotment <img src=\"https://example.social/emoji/rain.png\" "
    "alt=\":rain:\" width=\"36\" height=\"36\"> it even survived the first storm! Thanks "
    "<span class=\"h-card\"><a href=\"https://example.social/@moss\" class=\"u-url mention\">@<span>moss</span></a>"
    "</span> for the idea <img src=\"https://example.social/emoji/blobcat.png\" alt=\":blobcat:\" width=\"36\" "
    "height=\"36\"></p><p><a href=\"https://example.social/tags/gardening\" class=\"mention hashtag\">"
    "#<span>gardening</span></a> <a href=\"https://example.social/tags/diy\" class=\"mention hashtag\">"
    "#<span>DIY</span></a></p>");

DropAppearance appearance()
{
    DropAppearance a;
    a.font = QFont(QStringLiteral("DejaVu Sans"));
    a.font.setPixelSize(36);
    a.font.setWeight(QFont::Bold);
    return a;
}

QImage emojiImage(Qt::GlobalColor color)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The emoji images as they are once downloaded.
void attachImages(RichText &text)
{
    for (const RichText::Run &run : text.runs()) {
        if (run.attributes.attachment) {
            run.attributes.attachment->image = emojiImage(Qt::yellow);
        }
    }
}

void HtmlImport(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(RichText::fromHtml(Post));
    }
}
BENCHMARK(HtmlImport);

void Shaping(benchmark::State &state)
{
    RichText imported = RichText::fromHtml(Post);
    attachImages(imported);
    Status status;
    status.setAttributedText(imported);
    const DropAppearance a = appearance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DropRenderer::displayedText(DropRenderer::textForStatus(status, a), a));
    }
}
BENCHMARK(Shaping);

void Rasterise(benchmark::State &state)
{
    RichText imported = RichText::fromHtml(Post);
    attachImages(imported);
    Status status;
    status.setAttributedText(imported);
    const DropAppearance a = appearance();
    const RichText text = DropRenderer::textForStatus(status, a);
    QImage avatar(36, 36, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::darkCyan);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DropRenderer::render(text, a, true, avatar, 1.0));
    }
}
BENCHMARK(Rasterise);

void WholeDrop(benchmark::State &state)
{
    const DropAppearance a = appearance();
    QImage avatar(36, 36, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::darkCyan);
    for (auto _ : state) {
        RichText imported = RichText::fromHtml(Post);
        attachImages(imported);
        Status status;
        status.setAttributedText(imported);
        const RichText text = DropRenderer::textForStatus(status, a);
        benchmark::DoNotOptimize(DropRenderer::render(text, a, true, avatar, 1.0));
    }
}
BENCHMARK(WholeDrop);
// Fixed counts for instruction counting: (instructions of /25 − instructions of /5) / 20 is the cost of
// one drop without the first call's font loading, e.g.
//   valgrind --tool=callgrind --toggle-collect='*WholeDrop*' drop_build --benchmark_filter='WholeDrop/iterations:25'
BENCHMARK(WholeDrop)->Iterations(5);
BENCHMARK(WholeDrop)->Iterations(25);

// What a new drop reads from the settings store on the main thread.
void AppearanceFromSettings(benchmark::State &state)
{
    SettingsEnvironment environment;
    SettingManager &settings = environment.settings;
    settings.setFont(QFont(QStringLiteral("DejaVu Sans"), 36));
    for (auto _ : state) {
        benchmark::DoNotOptimize(DropAppearance::fromSettings(settings));
    }
}
BENCHMARK(AppearanceFromSettings);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
