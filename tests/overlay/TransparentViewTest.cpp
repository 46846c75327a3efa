#include "TransparentView.h"

#include "AnimatedImage.h"
#include "Dispatch.h"
#include "ImageStore.h"
#include "RainDropViewController.h"
#include "SettingsEnvironment.h"

#include <QNetworkAccessManager>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// What the scene graph did with the view's textures, written on the render thread.
struct TextureLog
{
    std::mutex mutex;
    QThread *renderThread = nullptr;
    QSet<QSGTexture *> seen;
    QHash<QSGTexture *, QThread *> deletedOn;
};

// The overlay's view, noting every texture of its nodes after each update.
class ObservedView : public TransparentView
{
public:
    ObservedView(std::shared_ptr<TextureLog> log, Clock &clock, DropList drops, QQuickItem *parent)
        : TransparentView(clock, std::move(drops), parent), m_log(std::move(log))
    {}

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override
    {
        QSGNode *root = TransparentView::updatePaintNode(oldNode, data);
        const std::lock_guard lock(m_log->mutex);
        m_log->renderThread = QThread::currentThread();
        note(root);
        return root;
    }

private:
    void note(QSGNode *node)
    {
        if (auto *image = dynamic_cast<QSGImageNode *>(node); image != nullptr && image->texture() != nullptr) {
            QSGTexture *texture = image->texture();
            if (!m_log->seen.contains(texture)) {
                m_log->seen.insert(texture);
                QObject::connect(texture, &QObject::destroyed, [log = m_log, texture] {
                    const std::lock_guard lock(log->mutex);
                    log->deletedOn.insert(texture, QThread::currentThread());
                });
            }
        }
        for (QSGNode *child = node->firstChild(); child != nullptr; child = child->nextSibling()) {
            note(child);
        }
    }

    std::shared_ptr<TextureLog> m_log;
};

class FixedOverlay : public RainDropViewControllerDelegate
{
public:
    void rainDropDidDisappear(RainDropViewController *) override {}
    QSizeF overlaySize() const override { return {800, 300}; }
    void rainDropNeedsDisplay(RainDropViewController *) override {}
    void rainDropRequestsUpdateCheck() override {}
    QRect globalFrameForRainDrop(const RainDropViewController &) const override { return {}; }
};

class TransparentViewTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    CallbackQueue builder{QStringLiteral("Test drop builder")};
    FixedOverlay overlay;
};

TEST_F(TransparentViewTest, TexturesAreReleasedOnTheRenderThread)
{
    // A drop with an animated inline image: a picture texture and shared frame textures.
    QImage red(36, 36, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    auto emoji = std::make_shared<TextAttachment>();
    emoji->image = red;
    emoji->animation = std::make_shared<AnimatedImage>(QList<QImage>{red, blue}, QList<int>{100, 100});
    RichText text(QStringLiteral("rain "));
    text.append(RichText::fromAttachment(emoji));
    auto status = std::make_shared<Status>();
    status->setAttributedText(text);

    RainDropViewController drop(status, settings, center, clock, images, builder);
    drop.setDelegate(&overlay);
    bool loaded = false;
    drop.loadView([&loaded] { loaded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&loaded] { return loaded; }, 5000));
    ASSERT_TRUE(drop.hasAnimatedImages());
    drop.placeAt(100);
    clock.advance(2s);

    const QList<RainDropViewController *> drops{&drop};
    auto log = std::make_shared<TextureLog>();
    auto window = std::make_unique<QQuickWindow>();
    window->resize(800, 300);
    auto *view = new ObservedView(
        log, clock, [&drops]() -> const QList<RainDropViewController *> & { return drops; }, window->contentItem());
    view->setSize(QSizeF(800, 300));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Two frames of the image, each on its own texture.
    view->update();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(log->mutex);
            return log->seen.size() >= 2;
        },
        5000));
    clock.advance(100ms);
    view->update();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(log->mutex);
            return log->seen.size() >= 3;
        },
        5000));
    {
        const std::lock_guard lock(log->mutex);
        if (log->renderThread == QThread::currentThread()) {
            GTEST_SKIP() << "The scene graph renders on the main thread here";
        }
    }

    window.reset();
    const std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->deletedOn.size(), log->seen.size());
    for (auto it = log->deletedOn.cbegin(); it != log->deletedOn.cend(); ++it) {
        EXPECT_EQ(it.value(), log->renderThread);
    }
}

struct CellsCase
{
    const char *name;
    QRect opaque; // the opaque part of a 40 × 20 picture; empty for none
    int alpha;    // its opacity
    QList<QRect> cells;
};

class VisibleCellsTest : public ::testing::TestWithParam<CellsCase>
{};

TEST_P(VisibleCellsTest, CellsCoverTheShowingPixels)
{
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!GetParam().opaque.isEmpty()) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(GetParam().opaque, QColor(255, 255, 255, GetParam().alpha));
    }
    EXPECT_EQ(TransparentView::visibleCells(image), GetParam().cells);
}

// Cells are 8 device pixels square; rows of cells alike merge into one taller rectangle.
INSTANTIATE_TEST_SUITE_P(
    Pictures, VisibleCellsTest,
    ::testing::Values(CellsCase{"NothingShows", QRect(), 0, {}},
                      CellsCase{"FaintPixelsDoNotShow", QRect(0, 0, 40, 20), 40, {}},
                      CellsCase{"OnePixelShowsItsCell", QRect(5, 9, 1, 1), 255, {QRect(0, 8, 8, 8)}},
                      CellsCase{"ABlockIsOneRectangle", QRect(3, 2, 10, 9), 200, {QRect(0, 0, 16, 16)}},
                      CellsCase{"HalfOpaqueShows", QRect(36, 16, 4, 4), 128, {QRect(32, 16, 8, 4)}}),
    [](const ::testing::TestParamInfo<CellsCase> &info) { return std::string(info.param.name); });

} // namespace
