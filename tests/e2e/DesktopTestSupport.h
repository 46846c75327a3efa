#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>

#include <cstdlib>

// What the desktop tests look for in a screenshot, how they set up and drive Quillfen, and how they
// stop what they started.
namespace DesktopTestSupport {

inline bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

inline double shareOfColour(const QImage &image, QColor colour, const QRect &area)
{
    const QRect inside = area.intersected(image.rect());
    qint64 count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += near(QColor(image.pixel(x, y)), colour) ? 1 : 0;
        }
    }
    return inside.isEmpty() ? 0.0 : double(count) / (double(inside.width()) * inside.height());
}

// Text pixels: white or nearly, and not of the window's own colour.
inline QList<QPoint> brightPixels(const QImage &image, const QRect &area)
{
    QList<QPoint> points;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (QColor(image.pixel(x, y)).lightness() > 225) {
                points.append(QPoint(x, y));
            }
        }
    }
    return points;
}

inline void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

// Writes `defaults` as the preferences under `configHome`/Quillfen; false when they cannot be written.
inline bool writeDefaults(const QString &configHome, const QJsonObject &defaults)
{
    const QString config = configHome + QStringLiteral("/Quillfen");
    QFile file(config + QStringLiteral("/defaults.json"));
    return QDir().mkpath(config) && file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(defaults).toJson()) > 0;
}

// The preferences of a Misskey account as a sign-in leaves them, streaming its home timeline from
// the start (its token goes into the keyring separately).
inline QJsonObject misskeyStreamingDefaults(const QString &host, const QString &accountId)
{
    const QJsonObject entry{
        {QStringLiteral("accountId"), accountId},
        {QStringLiteral("displayName"), QStringLiteral("@rin@127.0.0.1")},
        {QStringLiteral("host"), host},
        {QStringLiteral("streamSources"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("home")}}}}};
    return {{QStringLiteral("LXMisskeyAccount"), QJsonObject{{host, QJsonObject{{accountId, entry}}}}},
            {QStringLiteral("streamingAccountIds"), QJsonArray{QString(host + QLatin1Char(':') + accountId)}}};
}

// Preferences with one IRC account that streams (so the first start's preferences stay closed) at
// `windowLevel`, written into `configHome`/Quillfen; false when they cannot be written.
inline bool writeStreamingDefaults(const QString &configHome, int windowLevel, int cursorBehaviour = 0)
{
    const QJsonObject account{{QStringLiteral("uuid"), QStringLiteral("DESKTOP-IRC")},
                              {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("port"), 9},
                              {QStringLiteral("nick"), QStringLiteral("rin")},
                              {QStringLiteral("tls"), false},
                              {QStringLiteral("channels"), QJsonArray{QStringLiteral("#rain")}}};
    const QJsonObject defaults{{QStringLiteral("windowLevel"), windowLevel},
                               {QStringLiteral("cursorBehaviour"), cursorBehaviour},
                               {QStringLiteral("LXIrcAccount"), QJsonArray{account}},
                               {QStringLiteral("streamingAccountIds"), QJsonArray{QStringLiteral("DESKTOP-IRC")}}};
    return writeDefaults(configHome, defaults);
}

// The gdbus arguments that put `html` on the overlay of the Quillfen on the session bus.
inline QStringList showStatusArguments(const QString &html)
{
    return {QStringLiteral("call"),
            QStringLiteral("--session"),
            QStringLiteral("--dest"),
            QStringLiteral("org.quillfen.Quillfen"),
            QStringLiteral("--object-path"),
            QStringLiteral("/org/quillfen/Quillfen"),
            QStringLiteral("--method"),
            QStringLiteral("org.quillfen.Quillfen.ShowStatus"),
            html,
            QString()};
}

// The gdbus arguments that tell whether Quillfen answers on the session bus ("ShowStatus" in the output).
inline QStringList introspectArguments()
{
    return {QStringLiteral("introspect"),    QStringLiteral("--session"),
            QStringLiteral("--dest"),        QStringLiteral("org.quillfen.Quillfen"),
            QStringLiteral("--object-path"), QStringLiteral("/org/quillfen/Quillfen")};
}

} // namespace DesktopTestSupport
