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
constexpr int TransferTimeoutMs = 30 * 1000;
// Bounds for one decode, so that a hostile GIF cannot take all memory.
constexpr int MaximumFrames = 500;
constexpr qint64 MaximumPixels = 64LL * 1000 * 1000;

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

int costInKiB(const AnimatedImage &image)
{
    qint64 bytes = 0;
    for (int i = 0; i < image.frameCount(); ++i) {
        bytes += image.frame(i).sizeInBytes();
    }
    return static_cast<int>(std::clamp<qint64>(bytes / 1024, 1, std::numeric_limits<int>::max()));
}

} // namespace

ImageStore::ImageStore(QNetworkAccessManager *network, const QString &cacheDirectory, QObject *parent)
    : QObject(parent), m_network(network)
{
    m_memory.setMaxCost(MemoryCacheKiB);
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

std::shared_ptr<const AnimatedImage> ImageStore::cached(const QUrl &url) const
{
    const auto *image = m_memory.object(url);
    return image ? *image : nullptr;
}

void ImageStore::fetch(const QUrl &url, QObject *context, Callback callback)
{
    // Without a context the caller wants the answer as long as the store exists.
    QObject *owner = context ? context : this;
    if (auto image = cached(url)) {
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

    QList<Waiter> &waiters = m_waiting[url];
    waiters.append({QPointer<QObject>(owner), std::move(callback)});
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
            finish(url, nullptr);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            qCDebug(lcPlatform) << "Image download failed:" << loggable(url) << reply->error();
            finish(url, nullptr);
            return;
        }
        using Watcher = QFutureWatcher<std::shared_ptr<const AnimatedImage>>;
        auto *watcher = new Watcher(this);
        connect(watcher, &Watcher::finished, this, [this, url, watcher] {
            watcher->deleteLater();
            const auto image = watcher->result();
            if (!image) {
                qCDebug(lcPlatform) << "Image data not readable:" << loggable(url);
            }
            finish(url, image);
        });
        watcher->setFuture(QtConcurrent::run(&ImageStore::decode, reply->readAll()));
    });
}

void ImageStore::finish(const QUrl &url, const std::shared_ptr<const AnimatedImage> &image)
{
    if (image) {
        m_memory.insert(url, new std::shared_ptr<const AnimatedImage>(image), costInKiB(*image));
    }
    // Taken out first: a callback may fetch again.
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &waiter : waiters) {
        if (waiter.context) {
            waiter.callback(image);
        }
    }
}

std::shared_ptr<const AnimatedImage> ImageStore::decode(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > MaximumPixels) {
        return nullptr;
    }
    QList<QImage> frames;
    QList<int> delays;
    qint64 pixels = 0;
    while (reader.canRead() && frames.size() < MaximumFrames) {
        QImage frame = reader.read();
        if (frame.isNull()) {
            break;
        }
        pixels += qint64(frame.width()) * frame.height();
        if (pixels > MaximumPixels) {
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
