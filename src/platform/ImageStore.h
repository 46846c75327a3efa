#pragma once

#include "AnimatedImage.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// Fetches avatars and inline images from http, https and data URLs (never local files, since the
// URLs come from servers and scripts), up to NetworkLimits::ImageBytes each: downloads through a
// disk cache in the cache folder, decodes (GIF, PNG, JPEG, WebP, still or animated) on a worker
// thread, keeps recent decodes in memory and answers every request for the same URL from one
// download. Lives on the main thread.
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
    // is already in memory), unless `context` is destroyed before.
    void fetch(const QUrl &url, QObject *context, Callback callback);

    // Decoded and cached in memory already?
    std::shared_ptr<const AnimatedImage> cached(const QUrl &url) const;

    // Decodes bytes of any supported format; null when they are not an image. Any thread.
    static std::shared_ptr<const AnimatedImage> decode(const QByteArray &data);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Callback callback;
    };
    void finish(const QUrl &url, const std::shared_ptr<const AnimatedImage> &image);

    QNetworkAccessManager *m_network = nullptr;
    QHash<QUrl, QList<Waiter>> m_waiting;
    mutable QCache<QUrl, std::shared_ptr<const AnimatedImage>> m_memory;
};
