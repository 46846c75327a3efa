#include "ImageStore.h"
#include "BuildInfo.h"

#include <QBuffer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QImageWriter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

constexpr int TimeoutMs = 10000;

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray animatedGif()
{
    QFile file(QStringLiteral(QUILLFEN_TEST_DATA_DIR "/animated.gif"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// Loopback HTTP server serving named bodies; unknown names answer 404. Counts requests per name.
class ImageServer
{
public:
    ImageServer()
    {
        m_server.route(QStringLiteral("/<arg>"), [this](const QString &name, const QHttpServerRequest &request) {
            ++m_requests[name];
            m_userAgent = request.value("User-Agent");
            if (name == QLatin1String("moved")) {
                QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
                response.setHeader("Location", url(QStringLiteral("png")).toEncoded());
                return response;
            }
            const auto body = m_bodies.find(name);
            if (body == m_bodies.end()) {
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            }
            return QHttpServerResponse(body->second.first, body->second.second);
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    void serve(const QString &name, const QByteArray &mimeType, const QByteArray &body)
    {
        m_bodies[name] = {mimeType, body};
    }
    QUrl url(const QString &name) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name)); }
    int requests(const QString &name) const
    {
        const auto it = m_requests.find(name);
        return it == m_requests.end() ? 0 : it->second;
    }
    quint16 port() const { return m_port; }
    QByteArray userAgent() const { return m_userAgent; }

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    std::map<QString, std::pair<QByteArray, QByteArray>> m_bodies;
    std::map<QString, int> m_requests;
    QByteArray m_userAgent;
};

class ImageStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cacheDirectory.isValid());
        ASSERT_NE(m_server.port(), 0);
        m_store = std::make_unique<ImageStore>(nullptr, m_cacheDirectory.path());
    }

    // The image the store gives for `url`, waiting for it; nullopt when no answer came.
    std::optional<std::shared_ptr<const AnimatedImage>> fetched(const QUrl &url)
    {
        std::optional<std::shared_ptr<const AnimatedImage>> result;
        QObject context;
        m_store->fetch(url, &context, [&result](const auto &image) { result = image; });
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, TimeoutMs)) {
            ADD_FAILURE() << "no answer for " << url.toString().toStdString();
        }
        return result;
    }

    QTemporaryDir m_cacheDirectory;
    ImageServer m_server;
    std::unique_ptr<ImageStore> m_store;
};

TEST_F(ImageStoreTest, FetchesAndDecodesEveryFormatAndScheme)
{
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("webp"));
    const QImage red = solid({12, 7}, QColor(255, 0, 0));
    m_server.serve(QStringLiteral("png"), "image/png", encoded(red, "png"));
    m_server.serve(QStringLiteral("jpeg"), "image/jpeg", encoded(red, "jpeg"));
    m_server.serve(QStringLiteral("webp"), "image/webp", encoded(red, "webp"));

    const std::vector<QUrl> urls{
        m_server.url(QStringLiteral("png")),
        m_server.url(QStringLiteral("jpeg")),
        m_server.url(QStringLiteral("webp")),
        m_server.url(QStringLiteral("moved")), // redirects to png
        QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(encoded(red, "png").toBase64())),
    };
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().left(60).toStdString());
        const auto image = fetched(url);
        ASSERT_TRUE(image.has_value());
        ASSERT_TRUE(*image);
        EXPECT_FALSE((*image)->isAnimated());
        ASSERT_EQ((*image)->size(), QSize(12, 7));
        const QColor pixel = (*image)->firstFrame().pixelColor(6, 3);
        EXPECT_NEAR(pixel.red(), 255, 8); // JPEG is lossy
        EXPECT_NEAR(pixel.green(), 0, 8);
        EXPECT_EQ(m_store->cached(url), *image);
    }
    EXPECT_EQ(m_server.userAgent(), QByteArray("Quillfen/" QUILLFEN_VERSION));
}

TEST_F(ImageStoreTest, AnimatedGifKeepsEveryFrameAndDelay)
{
    m_server.serve(QStringLiteral("gif"), "image/gif", animatedGif());
    const auto image = fetched(m_server.url(QStringLiteral("gif")));
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE(*image);
    const AnimatedImage &gif = **image;
    ASSERT_EQ(gif.frameCount(), 3);
    EXPECT_TRUE(gif.isAnimated());
    EXPECT_EQ(gif.size(), QSize(8, 8));
    EXPECT_EQ(gif.frame(0).pixelColor(4, 4), QColor(255, 0, 0));
    EXPECT_EQ(gif.frame(1).pixelColor(4, 4), QColor(0, 255, 0));
    EXPECT_EQ(gif.frame(2).pixelColor(4, 4), QColor(0, 0, 255));
    // Delays 50, 120 and 0 ms; the 0 plays as 100 ms.
    EXPECT_EQ(gif.loopDurationMs(), 270);
    const std::vector<std::pair<qint64, int>> frameAt{{0, 0},   {49, 0},  {50, 1},  {169, 1},       {170, 2},
                                                      {269, 2}, {270, 0}, {320, 1}, {2700 + 175, 2}};
    for (const auto &[elapsed, frame] : frameAt) {
        EXPECT_EQ(gif.frameIndexAt(elapsed), frame) << elapsed << " ms";
    }
}

TEST(AnimatedImageTest, DelaysBelowTenMillisecondsPlayAsOneHundred)
{
    const QImage frame = solid({2, 2}, Qt::white);
    const AnimatedImage animation({frame, frame, frame, frame}, {0, 9, 10, 30});
    EXPECT_EQ(animation.loopDurationMs(), 100 + 100 + 10 + 30);
    EXPECT_EQ(animation.frameIndexAt(199), 1);
    EXPECT_EQ(animation.frameIndexAt(205), 2);
    EXPECT_EQ(animation.frameIndexAt(239), 3);
    EXPECT_EQ(animation.frameIndexAt(240), 0);

    const auto still = AnimatedImage::still(frame);
    EXPECT_FALSE(still->isAnimated());
    EXPECT_EQ(still->loopDurationMs(), 0);
    EXPECT_EQ(still->frameIndexAt(12345), 0);
}

TEST_F(ImageStoreTest, WaitersShareOneDownloadAndTheNextFetchIsImmediate)
{
    m_server.serve(QStringLiteral("png"), "image/png", encoded(solid({5, 5}, Qt::blue), "png"));
    const QUrl url = m_server.url(QStringLiteral("png"));
    QObject first;
    QObject second;
    std::vector<std::shared_ptr<const AnimatedImage>> answers;
    const auto collect = [&answers](const auto &image) { answers.push_back(image); };
    m_store->fetch(url, &first, collect);
    m_store->fetch(url, &second, collect);
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(QTest::qWaitFor([&answers] { return answers.size() == 2; }, TimeoutMs));
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(m_server.requests(QStringLiteral("png")), 1);

    m_store->fetch(url, &first, collect);
    ASSERT_EQ(answers.size(), 3u); // from memory, before fetch returned
    EXPECT_EQ(answers[2], answers[0]);
    EXPECT_EQ(m_server.requests(QStringLiteral("png")), 1);
}

TEST_F(ImageStoreTest, WaiterWhoseContextIsGoneIsNotCalled)
{
    m_server.serve(QStringLiteral("png"), "image/png", encoded(solid({5, 5}, Qt::blue), "png"));
    const QUrl url = m_server.url(QStringLiteral("png"));
    bool goneCalled = false;
    bool stayingCalled = false;
    auto gone = std::make_unique<QObject>();
    QObject staying;
    m_store->fetch(url, gone.get(), [&goneCalled](const auto &) { goneCalled = true; });
    m_store->fetch(url, &staying, [&stayingCalled](const auto &) { stayingCalled = true; });
    gone.reset();

    ASSERT_TRUE(QTest::qWaitFor([&stayingCalled] { return stayingCalled; }, TimeoutMs));
    EXPECT_FALSE(goneCalled);

    // Also for an answer that was queued: an unfetchable URL.
    gone = std::make_unique<QObject>();
    stayingCalled = false;
    const QUrl unfetchable(QStringLiteral("ftp://example.org/x.png"));
    m_store->fetch(unfetchable, gone.get(), [&goneCalled](const auto &) { goneCalled = true; });
    m_store->fetch(unfetchable, &staying, [&stayingCalled](const auto &) { stayingCalled = true; });
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&stayingCalled] { return stayingCalled; }, TimeoutMs));
    EXPECT_FALSE(goneCalled);
}

TEST_F(ImageStoreTest, FailuresAnswerNullLater)
{
    m_server.serve(QStringLiteral("text"), "text/plain", QByteArrayLiteral("this is not an image"));
    m_server.serve(QStringLiteral("truncated"), "image/png", encoded(solid({64, 64}, Qt::red), "png").left(40));
    // A sound image, readable as such, only too large: decoders ignore what follows its end.
    const QByteArray padded = encoded(solid({8, 8}, Qt::red), "png") + QByteArray(5 * 1024 * 1024, '\0');
    ASSERT_TRUE(ImageStore::decode(padded));
    m_server.serve(QStringLiteral("huge"), "image/png", padded);
    // A local file that is an image: a server or a script must not make us read the disk.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString localImage = files.filePath(QStringLiteral("avatar.png"));
    ASSERT_TRUE(solid({4, 4}, Qt::red).save(localImage));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 refusedPort = closed.serverPort();
    closed.close();

    const std::vector<QUrl> urls{
        QUrl(),
        QUrl(QStringLiteral("not a url")),
        QUrl(QStringLiteral("ftp://example.org/image.png")),
        QUrl(QStringLiteral("data:image/png;base64,AAAA")),
        m_server.url(QStringLiteral("missing")), // 404
        m_server.url(QStringLiteral("text")),
        m_server.url(QStringLiteral("truncated")),
        QUrl(QStringLiteral("http://127.0.0.1:%1/png").arg(refusedPort)),
        QUrl::fromLocalFile(localImage),
        m_server.url(QStringLiteral("huge")),
        QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(padded.toBase64())),
    };
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().left(80).toStdString());
        std::optional<std::shared_ptr<const AnimatedImage>> result;
        QObject context;
        m_store->fetch(url, &context, [&result](const auto &image) { result = image; });
        EXPECT_FALSE(result.has_value()); // never synchronously
        ASSERT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, TimeoutMs));
        EXPECT_EQ(*result, nullptr);
        EXPECT_EQ(m_store->cached(url), nullptr);
    }
    EXPECT_EQ(m_server.requests(QStringLiteral("missing")), 1);
}

TEST(ImageStoreDecodeTest, DecodesStillAndAnimatedBytesAndRejectsTheRest)
{
    const auto png = ImageStore::decode(encoded(solid({3, 2}, Qt::green), "png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->frameCount(), 1);
    EXPECT_EQ(png->size(), QSize(3, 2));

    const auto gif = ImageStore::decode(animatedGif());
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->frameCount(), 3);

    EXPECT_FALSE(ImageStore::decode(QByteArray()));
    EXPECT_FALSE(ImageStore::decode(QByteArrayLiteral("GIF89a\x01\x00")));
    EXPECT_FALSE(ImageStore::decode(QByteArrayLiteral("<html>not found</html>")));
}

} // namespace
