#pragma once

#include "AnimatedImage.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// Fetches avatars and inline images from http, https and data URLs (never local files, since the
// URLs come from servers and scripts), up to NetworkLimits::ImageBytes each: downloads through a
// disk cache in the cache folder, decodes (GIF, PNG, JPEG, WebP, still or animated) on a worker
// thread at the size the picture is shown, and answers every request for the same URL from one
// download. One decoded copy per URL and size is shared by everyone who asked for it: recent ones
// stay in a bounded memory cache, and a copy still in use elsewhere is found again after the cache
// let it go. Lives on the main thread.
class ImageStore : public QObject
{
    Q_OBJECT
public:
    // Null image: the URL was not fetchable or the bytes were not an image.
    using Callback = std::function<void(const std::shared_ptr<const AnimatedImage> &image)>;

    // `network` may be null: the store then makes its own, with a disk cache under `cacheDirectory`
    // (default: the application's cache folder + "/images").
    explicit ImageStore(QNetworkAccessManager *network = nullptr, const QString &cacheDirectory = {},
                        QObject *parent = nullptr);
    ~ImageStore() override;

    static ImageStore &shared();

    // Calls `callback` on the main thread once the image is there (at once, synchronously, when it
    // is already in memory), unless `context` is destroyed before. `shownSize`, in device pixels,
    // is the box the picture is drawn into: it is decoded no larger than needed to fill that box
    // (see decodedSize). Without it the picture is bounded by MaximumSide only.
    void fetch(const QUrl &url, QObject *context, Callback callback);
    void fetch(const QUrl &url, const QSize &shownSize, QObject *context, Callback callback);

    // Decoded for `shownSize` and still in memory?
    std::shared_ptr<const AnimatedImage> cached(const QUrl &url, const QSize &shownSize = {}) const;

    // Decodes bytes of any supported format for `shownSize`; null when they are not an image or
    // declare a picture too large to decode. Any thread.
    static std::shared_ptr<const AnimatedImage> decode(const QByteArray &data, const QSize &shownSize = {});

    // The size a picture of `declared` size is decoded at for `shownSize`: the smallest that still
    // covers the box with the aspect ratio kept (an avatar fills its square), at most four times the
    // box on a side, never larger than the picture itself. Without a box: within MaximumSide.
    static QSize decodedSize(const QSize &declared, const QSize &shownSize);
    static constexpr int MaximumSide = 1024;

private:
    struct Key
    {
        QUrl url;
        QSize size;
        bool operator==(const Key &other) const { return url == other.url && size == other.size; }
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.url, key.size.width(), key.size.height());
    }
    struct Waiter
    {
        QSize size;
        QPointer<QObject> context;
        Callback callback;
    };
    static Key keyOf(const QUrl &url, const QSize &shownSize);
    std::shared_ptr<const AnimatedImage> cached(const Key &key) const;
    void download(const QUrl &url, Waiter waiter);
    void decodeFor(const QUrl &url, const QByteArray &bytes, Waiter waiter);
    void downloadFailed(const QUrl &url);
    void finish(const Key &key, const std::shared_ptr<const AnimatedImage> &image);
    void remember(const Key &key, const std::shared_ptr<const AnimatedImage> &image) const;

    QNetworkAccessManager *m_network = nullptr;
    QHash<QUrl, QList<Waiter>> m_downloading;
    QHash<Key, QList<Waiter>> m_decoding;
    mutable QCache<Key, std::shared_ptr<const AnimatedImage>> m_memory;
    // Every copy handed out that someone may still hold, so that a second one is never decoded.
    mutable QHash<Key, std::weak_ptr<const AnimatedImage>> m_live;
    mutable qsizetype m_livePruneAt = 0;
    // Recent downloads, so that the same picture at another size needs no second download.
    QCache<QUrl, QByteArray> m_encoded;
};
