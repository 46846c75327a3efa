#include "ImageStore.h"

#include "BuildInfo.h"
#include "Logging.h"
#include "NetworkLimits.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 DiskCacheBytes = 100LL * 1024 * 1024;
constexpr int MemoryCacheKiB = 64 * 1024;
constexpr int EncodedCacheKiB = 16 * 1024;
constexpr int TransferTimeoutMs = 30 * 1000;
// Bounds for one decode, so that a hostile picture cannot take all memory: what a header may
// declare (a decoder that reads at a smaller size streams the rows it scales), what one buffer may
// take while decoding (the whole picture for decoders that only scale afterwards), and what all
// frames together may take, well within the memory cache so that every decode stays cached.
constexpr int MaximumFrames = 500;
constexpr qint64 MaximumPixels = 64LL * 1000 * 1000;
constexpr int AllocationLimitMiB = 16;
constexpr qint64 MaximumDecodedBytes = 16LL * 1024 * 1024;
constexpr int MaximumBoxMultiple = 4;

// Image URLs come from servers and from any program on the session bus: never a local file.
bool isFetchable(const QUrl &url)
{
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("data")};
    return url.isValid() && schemes.contains(url.scheme());
}

// Query strings and user info may carry tokens; a data URL is the image itself.
QString loggable(const QUrl &url)
{
    if (url.scheme() == QLatin1String("data")) {
        return QStringLiteral("data:…");
    }
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toDisplayString();
}

// What an entry of a memory cache takes, its URL and bookkeeping included: a data URL is as large
// as its picture, and pictures decoded at the size they are shown are small and many.
int costInKiB(const QUrl &url, qint64 bytes)
{
    constexpr qint64 EntryBytes = 2048;
    bytes += EntryBytes + url.toEncoded().size() * qint64(sizeof(QChar));
    return static_cast<int>(std::clamp<qint64>(bytes / 1024, 1, std::numeric_limits<int>::max()));
}

int costInKiB(const QUrl &url, const AnimatedImage &image)
{
    qint64 bytes = 0;
    for (int i = 0; i < image.frameCount(); ++i) {
        bytes += image.frame(i).sizeInBytes();
    }
    return costInKiB(url, bytes);
}

} // namespace

ImageStore::ImageStore(QNetworkAccessManager *network, const QString &cacheDirectory, QObject *parent)
    : QObject(parent), m_network(network)
{
    m_memory.setMaxCost(MemoryCacheKiB);
    m_encoded.setMaxCost(EncodedCacheKiB);
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        auto *cache = new QNetworkDiskCache(m_network);
        cache->setCacheDirectory(cacheDirectory.isEmpty()
                                     ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                           QStringLiteral("/images")
                                     : cacheDirectory);
        cache->setMaximumCacheSize(DiskCacheBytes);
        m_network->setCache(cache);
    }
}

ImageStore::~ImageStore() = default;

ImageStore &ImageStore::shared()
{
    static QPointer<ImageStore> instance;
    if (!instance) {
        instance = new ImageStore(nullptr, {}, qApp);
    }
    return *instance;
}

ImageStore::Key ImageStore::keyOf(const QUrl &url, const QSize &shownSize)
{
    return {url, shownSize.isEmpty() ? QSize() : shownSize};
}

std::shared_ptr<const AnimatedImage> ImageStore::cached(const QUrl &url, const QSize &shownSize) const
{
    return cached(keyOf(url, shownSize));
}

std::shared_ptr<const AnimatedImage> ImageStore::cached(const Key &key) const
{
    if (const auto *image = m_memory.object(key)) {
        return *image;
    }
    // Let go by the cache but still shown somewhere: that copy serves again.
    const auto live = m_live.constFind(key);
    if (live == m_live.cend()) {
        return nullptr;
    }
    std::shared_ptr<const AnimatedImage> image = live->lock();
    if (image) {
        remember(key, image);
    }
    return image;
}

void ImageStore::remember(const Key &key, const std::shared_ptr<const AnimatedImage> &image) const
{
    m_memory.insert(key, new std::shared_ptr<const AnimatedImage>(image), costInKiB(key.url, *image));
    m_live.insert(key, image);
    // Entries whose copy is gone are dropped now and then, so that few of their URLs linger.
    if (m_live.size() > m_livePruneAt) {
        m_live.removeIf([](const auto &entry) { return entry.value().expired(); });
        m_livePruneAt = m_live.size() + std::max<qsizetype>(64, m_live.size() / 4);
    }
}

void ImageStore::fetch(const QUrl &url, QObject *context, Callback callback)
{
    fetch(url, QSize(), context, std::move(callback));
}

void ImageStore::fetch(const QUrl &url, const QSize &shownSize, QObject *context, Callback callback)
{
    // Without a context the caller wants the answer as long as the store exists.
    QObject *owner = context ? context : this;
    const Key key = keyOf(url, shownSize);
    if (auto image = cached(key)) {
        callback(image);
        return;
    }
    if (!isFetchable(url)) {
        qCDebug(lcPlatform) << "Image URL not fetchable:" << loggable(url);
        // Queued like every other answer, so callers have one code path.
        QMetaObject::invokeMethod(
            this,
            [guard = QPointer<QObject>(owner), callback = std::move(callback)] {
                if (guard) {
                    callback(nullptr);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    Waiter waiter{key.size, QPointer<QObject>(owner), std::move(callback)};
    if (const QByteArray *bytes = m_encoded.object(url)) {
        decodeFor(url, *bytes, std::move(waiter));
        return;
    }
    download(url, std::move(waiter));
}

void ImageStore::download(const QUrl &url, Waiter waiter)
{
    QList<Waiter> &waiters = m_downloading[url];
    waiters.append(std::move(waiter));
    if (waiters.size() > 1) {
        return; // the download under way answers this one too
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillfen/" QUILLFEN_VERSION));
    QNetworkReply *reply = m_network->get(request);
    NetworkLimits::capReplySize(reply, NetworkLimits::ImageBytes);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, [this, url, reply] {
        if (NetworkLimits::exceededSizeCap(reply)) {
            qCDebug(lcPlatform) << "Image too large:" << loggable(url);
            downloadFailed(url);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            qCDebug(lcPlatform) << "Image download failed:" << loggable(url) << reply->error();
            downloadFailed(url);
            return;
        }
        const QByteArray bytes = reply->readAll();
        // A data URL holds its bytes already.
        if (url.scheme() != QLatin1String("data")) {
            m_encoded.insert(url, new QByteArray(bytes), costInKiB(url, bytes.size()));
        }
        // Each size asked for is decoded once; waiters for the same size share it.
        const QList<Waiter> waiters = m_downloading.take(url);
        for (const Waiter &waiter : waiters) {
            decodeFor(url, bytes, waiter);
        }
    });
}

void ImageStore::downloadFailed(const QUrl &url)
{
    // Taken out first: a callback may fetch again.
    const QList<Waiter> waiters = m_downloading.take(url);
    for (const Waiter &waiter : waiters) {
        if (waiter.context) {
            waiter.callback(nullptr);
        }
    }
}

void ImageStore::decodeFor(const QUrl &url, const QByteArray &bytes, Waiter waiter)
{
    const Key key{url, waiter.size};
    QList<Waiter> &waiters = m_decoding[key];
    waiters.append(std::move(waiter));
    if (waiters.size() > 1) {
        return; // the decode under way answers this one too
    }
    using Watcher = QFutureWatcher<std::shared_ptr<const AnimatedImage>>;
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        const auto image = watcher->result();
        if (!image) {
            qCDebug(lcPlatform) << "Image data not readable:" << loggable(key.url);
        }
        finish(key, image);
    });
    watcher->setFuture(QtConcurrent::run(&ImageStore::decode, bytes, key.size));
}

void ImageStore::finish(const Key &key, const std::shared_ptr<const AnimatedImage> &image)
{
    if (image) {
        remember(key, image);
    }
    // Taken out first: a callback may fetch again.
    const QList<Waiter> waiters = m_decoding.take(key);
    for (const Waiter &waiter : waiters) {
        if (waiter.context) {
            waiter.callback(image);
        }
    }
}

QSize ImageStore::decodedSize(const QSize &declared, const QSize &shownSize)
{
    if (declared.isEmpty()) {
        return declared;
    }
    QSize size;
    if (shownSize.isEmpty()) {
        size = declared.scaled(MaximumSide, MaximumSide, Qt::KeepAspectRatio);
    } else {
        size = declared.scaled(shownSize, Qt::KeepAspectRatioByExpanding);
        // A very long strip would stay huge along its length: bounded, it fills less of the box.
        const QSize most = shownSize * MaximumBoxMultiple;
        if (size.width() > most.width() || size.height() > most.height()) {
            size = declared.scaled(most, Qt::KeepAspectRatio);
        }
    }
    if (size.width() >= declared.width() || size.height() >= declared.height()) {
        return declared; // never enlarged
    }
    return size.expandedTo(QSize(1, 1));
}

std::shared_ptr<const AnimatedImage> ImageStore::decode(const QByteArray &data, const QSize &shownSize)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QImageReader reader(&buffer);
    // Qt's own decoders refuse, before allocating, a buffer above this.
    reader.setAllocationLimit(AllocationLimitMiB);
    const QSize declared = reader.size();
    if (declared.isValid()) {
        const qint64 pixels = qint64(declared.width()) * declared.height();
        if (pixels > MaximumPixels) {
            return nullptr;
        }
        // A decoder that cannot read at a smaller size holds the whole picture first.
        if (!reader.supportsOption(QImageIOHandler::ScaledSize) &&
            pixels * 4 > qint64(AllocationLimitMiB) * 1024 * 1024) {
            return nullptr;
        }
        const QSize size = decodedSize(declared, shownSize);
        if (size != declared) {
            reader.setScaledSize(size);
        }
    }
    QList<QImage> frames;
    QList<int> delays;
    qint64 bytes = 0;
    while (reader.canRead() && frames.size() < MaximumFrames) {
        QImage frame = reader.read();
        if (frame.isNull()) {
            break;
        }
        // A reader that did not tell its size beforehand is scaled now.
        if (!declared.isValid()) {
            const QSize size = decodedSize(frame.size(), shownSize);
            if (size != frame.size()) {
                frame = frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        }
        bytes += frame.sizeInBytes();
        if (bytes > MaximumDecodedBytes) {
            break;
        }
        frames.append(std::move(frame));
        delays.append(reader.nextImageDelay());
    }
    if (frames.isEmpty()) {
        return nullptr;
    }
    return std::make_shared<const AnimatedImage>(std::move(frames), std::move(delays));
}
