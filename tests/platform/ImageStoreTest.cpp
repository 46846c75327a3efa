/*
 * Tests how ImageStore fetches, decodes, shares and bounds pictures, and how AnimatedImage times
 * its frames. The pictures are encoded with Qt, read from one GIF on disk, or assembled byte by
 * byte so that they can declare a large size at little cost. Fixture tests register such bytes
 * with a loopback HTTP server, call fetch with a context object and a callback, and then wait in
 * QTest::qWaitFor, which runs the event loop that server and answers depend on. A body has to be
 * registered before the fetch that asks for it. The tests of the static decode and decodedSize
 * need neither server nor event loop.
 */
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
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <map>
#include <optional>

namespace {

// An upper bound for one wait, not a delay: qWaitFor returns as soon as its condition holds, so a
// generous value costs time only when a test fails.
constexpr int TimeoutMs = 10000;

// The writer goes through a QBuffer straight into `bytes`, so the array is complete once write
// returns. A failure is reported with EXPECT because ASSERT can only be used in functions
// returning void; the caller then gets whatever was written.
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
    // A new QImage has uninitialised pixels, so the fill is what makes the colour checks of the
    // tests repeatable.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Three tests rely on the content of this file: 8x8 pixels, three frames of plain red, green and
// blue, with delays of 50, 120 and 0 ms. QUILLFEN_TEST_DATA_DIR has to be a string literal, since
// it is joined to the file name at compile time.
QByteArray animatedGif()
{
    QFile file(QStringLiteral(QUILLFEN_TEST_DATA_DIR "/animated.gif"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// Deflate's fixed codes, written the way the format wants them: codes most significant bit first.
class DeflateBits
{
public:
    // Sends the highest of the `length` bits first, so code(0b10, 2) emits 1 and then 0. Leading
    // zeros count: code(0, 5) emits five bits.
    void code(quint32 value, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            bit((value >> i) & 1U);
        }
    }
    // Bytes fill from their lowest bit upwards, the opposite of the order within a code. blackPng
    // starts with the bits 1, 1, 0 and then 0, 0, 1, 1, 0 from the literal 0x30, which gives the
    // first byte 0x63. `value` must be 0 or 1, or it would spill into the positions of later bits.
    void bit(quint32 value)
    {
        m_pending |= value << m_count;
        if (++m_count == 8) {
            m_bytes.append(static_cast<char>(m_pending));
            m_pending = 0;
            m_count = 0;
        }
    }
    // Pads the last, partly filled byte with zero bits. To be called once, after the last code:
    // the pending bits are appended but not reset.
    QByteArray finished()
    {
        if (m_count > 0) {
            m_bytes.append(static_cast<char>(m_pending));
        }
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    // Bits not yet making up a whole byte; the first one written is bit 0.
    quint32 m_pending = 0;
    // How many bits are pending, 0 to 7 between calls, and so also the position of the next one.
    int m_count = 0;
};

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Lays out a chunk as length, type, data and checksum. The length counts the data alone, while the
// CRC-32 covers type and data, which is why the two are joined first. `type` must be the four
// letters of a chunk name.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : typed) {
        crc ^= static_cast<quint8>(byte);
        for (int k = 0; k < 8; ++k) {
            // One step of the bitwise CRC-32, lowest bit first. 0U - 1U has all bits set and 0U -
            // 0U has none, so the polynomial is applied only when the bit shifted out is 1.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return bigEndian(static_cast<quint32>(data.size())) + typed + bigEndian(~crc);
}

// Gives the signature and the IHDR chunk, 33 bytes in all, with no pixel data. That is enough for
// a decoder to learn the declared size, so a test can claim any dimensions for free.
QByteArray pngHeader(QSize size)
{
    const QByteArray signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    // 8 bits per channel, RGB, no interlacing.
    const QByteArray header = bigEndian(static_cast<quint32>(size.width())) +
                              bigEndian(static_cast<quint32>(size.height())) + QByteArrayLiteral("\x08\x02\0\0\0");
    return signature + pngChunk("IHDR", header);
}

// A black RGB PNG of any size, made without ever holding its pixels: all of its rows are zero
// bytes, which deflate writes as one literal and then copies of the previous 258 bytes, so an
// 8000x8000 picture (256 MB decoded at full size) takes about a megabyte.
QByteArray blackPng(QSize size)
{
    // Computed in 64 bits, as the product can outgrow an int. For 8000x8000 it is 8000 * 24001 =
    // 192008000 bytes.
    const qint64 raw = qint64(size.height()) * (1 + qint64(size.width()) * 3); // a filter byte per row
    DeflateBits bits;
    bits.bit(1);        // the last block
    bits.code(0b10, 2); // fixed codes: the block type 1, least significant bit first
    bits.code(0x30, 8); // literal 0
    // The first zero byte is the literal above, so raw - 1 bytes remain. For 8000x8000 that is
    // 744217 copies of 258 bytes and 13 single literals; at 13 bits a copy, the stream comes to
    // about 1.2 MB.
    const qint64 copies = (raw - 1) / 258;
    for (qint64 i = 0; i < copies; ++i) {
        bits.code(0xC5, 8); // length 258
        bits.code(0, 5);    // distance 1
    }
    // The remainder, at most 257 bytes, is written as plain literals, which avoids the extra bits
    // that shorter copy lengths may need.
    for (qint64 i = 0; i < (raw - 1) % 258; ++i) {
        bits.code(0x30, 8);
    }
    bits.code(0, 7); // end of block
    // zlib around it; the Adler-32 of zero bytes is 1 and their count.
    const QByteArray stream =
        QByteArrayLiteral("\x78\x01") + bits.finished() + bigEndian(static_cast<quint32>(((raw % 65521) << 16) | 1));
    return pngHeader(size) + pngChunk("IDAT", stream) + pngChunk("IEND", {});
}

// A GIF whose header declares a `screen` of any size, holding a single 1x1 frame.
QByteArray gifWithScreen(QSize screen)
{
    QByteArray gif = QByteArrayLiteral("GIF89a");
    // GIF stores its numbers low byte first, unlike PNG: 5000, or 0x1388, becomes 88 13. Only 16
    // bits are kept, so a screen side can be at most 65535.
    const auto little = [&gif](int value) {
        gif.append(static_cast<char>(value & 0xFF));
        gif.append(static_cast<char>((value >> 8) & 0xFF));
    };
    little(screen.width());
    little(screen.height());
    // QByteArrayLiteral takes its length from the literal itself, so the zero bytes inside these
    // pieces are kept; a plain const char * would end at the first one.
    gif.append(QByteArrayLiteral("\x80\0\0"));                   // two global colours
    gif.append(QByteArrayLiteral("\0\0\0\xff\xff\xff"));         // black and white
    gif.append(QByteArrayLiteral("\x2c\0\0\0\0\x01\0\x01\0\0")); // a 1x1 frame at 0,0
    gif.append(QByteArrayLiteral("\x02\x02\x44\x01\0\x3b"));     // its one pixel, then the end
    return gif;
}

// The most memory this process has held so far, in KiB.
long peakMemoryKiB()
{
    // Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall when memory is
    // freed, so the difference of two calls tells how far the mark rose in between, even if the
    // memory is already released.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Loopback HTTP server serving named bodies; unknown names answer 404. Counts requests per name.
class ImageServer
{
public:
    ImageServer()
    {
        // Runs from the event loop while a test waits, and looks the name up at that moment, so
        // bodies may be added after the server has started. The request is counted before anything
        // else, so redirects and 404 answers count too.
        m_server.route(QStringLiteral("/<arg>"), [this](const QString &name, const QHttpServerRequest &request) {
            ++m_requests[name];
            m_userAgent = request.value("User-Agent");
            // A reserved name that redirects to `png`. A test using it has to serve `png` as well,
            // or the redirect ends in a 404.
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
        // Port 0 lets the system pick a free port, so tests running in parallel do not collide. A
        // failed listen leaves m_port at 0, which SetUp checks.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    void serve(const QString &name, const QByteArray &mimeType, const QByteArray &body)
    {
        m_bodies[name] = {mimeType, body};
    }
    QUrl url(const QString &name) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name)); }
    // A name that was never asked for gives 0. It is looked up with find, since operator[] would
    // insert an entry and is not available in a const method.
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
    // The header of the latest request, whatever its name; each request overwrites it.
    QByteArray m_userAgent;
};

class ImageStoreTest : public testing::Test
{
protected:
    // googletest builds a new fixture for each test, so every store starts with an empty cache
    // directory and its own server, and request counts begin at 0.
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
        // Declared after `result` and so destroyed before it. If the wait times out, the callback
        // still refers to `result`, but a waiter whose context is gone is not called.
        QObject context;
        m_store->fetch(url, &context, [&result](const auto &image) { result = image; });
        // The outer optional tells whether an answer came, the inner pointer whether it was a
        // picture: a failed fetch gives an engaged optional holding null.
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, TimeoutMs)) {
            ADD_FAILURE() << "no answer for " << url.toString().toStdString();
        }
        return result;
    }

    // Declared first so that it is destroyed last: the store goes first, while its directory and
    // the server still exist.
    QTemporaryDir m_cacheDirectory;
    ImageServer m_server;
    std::unique_ptr<ImageStore> m_store;
};

TEST_F(ImageStoreTest, FetchesAndDecodesEveryFormatAndScheme)
{
    // WebP comes from an optional Qt plugin. Checking here gives a clear failure instead of an
    // encoding error further down.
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
        // The same object, not an equal copy. For `moved` this also shows that the picture is kept
        // under the URL that was asked for, not just under the redirect's target.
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
    // The frames start at 0, 50 and 170 ms, and each start belongs to the new frame. Times wrap at
    // 270: 320 is 50 ms into the second round, and 2875 is 175 ms into the eleventh, hence frame
    // 2.
    const std::vector<std::pair<qint64, int>> frameAt{{0, 0},   {49, 0},  {50, 1},  {169, 1},       {170, 2},
                                                      {269, 2}, {270, 0}, {320, 1}, {2700 + 175, 2}};
    for (const auto &[elapsed, frame] : frameAt) {
        EXPECT_EQ(gif.frameIndexAt(elapsed), frame) << elapsed << " ms";
    }
}

TEST(AnimatedImageTest, DelaysBelowTenMillisecondsPlayAsOneHundred)
{
    const QImage frame = solid({2, 2}, Qt::white);
    // The delays play as 100, 100, 10 and 30 ms, so the frames start at 0, 100, 200 and 210 and
    // the loop ends at 240. 9 is the largest delay that is replaced and 10 the smallest that is
    // kept.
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
    // The event loop has not run since the first fetch, so no download can have finished and both
    // callers are waiting.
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

TEST_F(ImageStoreTest, ABigPictureIsDecodedAtTheShownSizeOncePerSizeAndShared)
{
    m_server.serve(QStringLiteral("big"), "image/png", blackPng({8000, 8000}));
    const QUrl url = m_server.url(QStringLiteral("big"));
    // One context for all requests, so they differ only in the size they ask for.
    QObject context;
    // The answers for each request, in the order the requests were made.
    std::vector<std::optional<std::shared_ptr<const AnimatedImage>>> answers(4);
    const auto fetch = [&](std::size_t request, QSize size) {
        m_store->fetch(url, size, &context, [&answers, request](const auto &image) { answers[request] = image; });
    };
    fetch(0, {48, 48});
    fetch(1, {48, 48});
    fetch(2, {20, 20});
    ASSERT_TRUE(QTest::qWaitFor(
        [&answers] { return answers[0].has_value() && answers[1].has_value() && answers[2].has_value(); }, TimeoutMs));
    for (std::size_t request = 0; request < 3; ++request) {
        ASSERT_TRUE(*answers[request]) << request;
    }
    const AnimatedImage &first = **answers[0];
    EXPECT_EQ(first.size(), QSize(48, 48));
    EXPECT_EQ(first.firstFrame().pixelColor(24, 24), QColor(Qt::black));
    EXPECT_EQ((*answers[2])->size(), QSize(20, 20));
    // QImage copies that share their pixels have the same cacheKey, so this tells one decoding
    // used twice from two decodings with equal content. The 20x20 copy has to be another image.
    EXPECT_EQ((*answers[1])->firstFrame().cacheKey(), first.firstFrame().cacheKey());
    EXPECT_NE((*answers[2])->firstFrame().cacheKey(), first.firstFrame().cacheKey());

    // Asked for again: the same copy, from memory, before fetch returns.
    fetch(3, {48, 48});
    ASSERT_TRUE(answers[3].has_value());
    ASSERT_TRUE(*answers[3]);
    EXPECT_EQ((*answers[3])->firstFrame().constBits(), first.firstFrame().constBits());
    // Four requests in two sizes need one download: the second size is made from the bytes already
    // received or still on their way.
    EXPECT_EQ(m_server.requests(QStringLiteral("big")), 1);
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
    // The context dies after the fetch was accepted but before the event loop can deliver
    // anything, which is the case a closed window would cause.
    gone.reset();

    ASSERT_TRUE(QTest::qWaitFor([&stayingCalled] { return stayingCalled; }, TimeoutMs));
    EXPECT_FALSE(goneCalled);

    // Also for an answer that was queued: an unfetchable URL.
    gone = std::make_unique<QObject>();
    // Has to be reset, or the wait below would end at once on the answer of the first half.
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
    // 40 bytes hold the signature and the whole IHDR chunk, 33 bytes together, but no pixels, so
    // the size can be read while decoding must fail.
    m_server.serve(QStringLiteral("truncated"), "image/png", encoded(solid({64, 64}, Qt::red), "png").left(40));
    // A sound image, readable as such, only too large: decoders ignore what follows its end.
    const QByteArray padded = encoded(solid({8, 8}, Qt::red), "png") + QByteArray(5 * 1024 * 1024, '\0');
    // Shows that decode accepts these bytes, so the null answers for them below come from a limit
    // on the amount of data, not from a broken picture.
    ASSERT_TRUE(ImageStore::decode(padded));
    m_server.serve(QStringLiteral("huge"), "image/png", padded);
    // A local file that is an image: a server or a script must not make us read the disk.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString localImage = files.filePath(QStringLiteral("avatar.png"));
    ASSERT_TRUE(solid({4, 4}, Qt::red).save(localImage));
    // Listening and closing again yields a port that was free a moment ago and has no listener
    // now, so connecting to it is refused.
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
        // Cut short because the last data URL carries more than 5 MB as base64 text.
        SCOPED_TRACE(url.toString().left(80).toStdString());
        std::optional<std::shared_ptr<const AnimatedImage>> result;
        QObject context;
        m_store->fetch(url, &context, [&result](const auto &image) { result = image; });
        // Callers may rely on this: a failure arrives after fetch has returned, unlike a picture
        // in memory, which is handed over before.
        EXPECT_FALSE(result.has_value()); // never synchronously
        ASSERT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, TimeoutMs));
        EXPECT_EQ(*result, nullptr);
        EXPECT_EQ(m_store->cached(url), nullptr);
    }
    // A failed download is not repeated on its own.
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
    // A GIF cut off inside its header: recognisable by its first bytes, but with nothing to
    // decode.
    EXPECT_FALSE(ImageStore::decode(QByteArrayLiteral("GIF89a\x01\x00")));
    EXPECT_FALSE(ImageStore::decode(QByteArrayLiteral("<html>not found</html>")));
}

TEST(ImageStoreDecodeTest, PicturesDeclaringHugeDimensionsAreRejectedWithoutAllocating)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Decoders that cannot read at a smaller size make the whole declared picture first (100 MB
    // for this GIF, which Qt's own limit lets through); the PNG declares more pixels than any
    // picture we show.
    const std::vector<Case> cases{
        {"GIF screen of 5000x5000", gifWithScreen({5000, 5000})},
        {"PNG header of 60000x60000", pngHeader({60000, 60000}) + pngChunk("IEND", {})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long before = peakMemoryKiB();
        EXPECT_FALSE(ImageStore::decode(c.bytes, QSize(48, 48)));
        EXPECT_FALSE(ImageStore::decode(c.bytes));
        // The limit is 64 MiB, well below the 100 MB (5000 * 5000 * 4 bytes) of the GIF's full
        // screen, and leaves room for ordinary allocations. It covers both calls, with and without
        // a shown size.
        EXPECT_LT(peakMemoryKiB() - before, 64 * 1024);
    }
    // The same frame on a screen of its own size is fine.
    const auto small = ImageStore::decode(gifWithScreen({1, 1}), QSize(48, 48));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(1, 1));
}

TEST(ImageStoreDecodeTest, DecodedSizeCoversTheShownBoxWithinBounds)
{
    struct Case
    {
        QSize declared;
        QSize shown;
        QSize decoded;
    };
    // The picture is shrunk until it just covers the box: 8000x4000 becomes 96x48, its short side
    // filling 48. 6400x10 is limited to 4 * 48 = 192 wide, where its height would be 0.3 and is
    // kept at 1. Without a box the longer side is limited to 1024, and 2000 * 1024 / 3000 = 682.67
    // is rounded down.
    const std::vector<Case> cases{
        {{8000, 8000}, {48, 48}, {48, 48}}, {{8000, 4000}, {48, 48}, {96, 48}}, // an avatar fills its square
        {{10, 10}, {48, 48}, {10, 10}},                                         // never enlarged
        {{6400, 10}, {48, 48}, {192, 1}},                                       // a long strip stays within four boxes
        {{3000, 2000}, {}, {1024, 682}},                                        // no box: the store's own bound
        {{500, 400}, {}, {500, 400}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImageStore::decodedSize(c.declared, c.shown), c.decoded)
            << c.declared.width() << "x" << c.declared.height() << " in " << c.shown.width() << "x" << c.shown.height();
    }
    // The size applies to animations as well: the frames shrink from 8x8 to 4x4, while their
    // number and order stay.
    const auto gif = ImageStore::decode(animatedGif(), QSize(4, 4));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->frameCount(), 3);
    EXPECT_EQ(gif->size(), QSize(4, 4));
    EXPECT_EQ(gif->frame(1).pixelColor(2, 2), QColor(0, 255, 0));
}

} // namespace
