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
#include <QTest>

#include <cstdlib>
#include <functional>
#include <optional>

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

// Starts an Xvfb of `size` in `server` and returns its display (":N"); empty when it did not start.
inline QString startXvfb(QProcess &server, QSize size)
{
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    QByteArray number;
    const bool started = QTest::qWaitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n');
        },
        15000);
    return started ? QLatin1Char(':') + QString::fromLatin1(number.trimmed()) : QString();
}

using Screenshot = std::function<QImage()>;

// Moves the pointer onto a drop's text in `band` until the drop stays under it (paused) and
// returns a point on it with the screenshot that shows it paused; none when no drop stayed. A busy
// machine may let the drop slip away before the overlay hears of the pointer: the pointer then
// follows it again.
inline std::optional<std::pair<QPoint, QImage>> pauseADrop(const Screenshot &screenshot,
                                                           const std::function<void(QPoint)> &moveTo, const QRect &band)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QList<QPoint> text = brightPixels(screenshot(), band);
        if (text.isEmpty()) {
            return std::nullopt;
        }
        const QPoint pointer = text.at(text.size() / 2);
        moveTo(pointer);
        QTest::qWait(800);
        const QImage paused = screenshot();
        const QList<QPoint> still = brightPixels(paused, QRect(pointer - QPoint(20, 10), QSize(40, 20)));
        if (!still.isEmpty()) {
            return std::make_pair(still.at(still.size() / 2), paused);
        }
    }
    return std::nullopt;
}

struct BelowWindowWatch
{
    QImage shot;             // the last screenshot
    bool overWindow = false; // a drop showed inside the window
    bool cameOut = false;    // drops showed on the desktop to its left
};

// Watches drops of the desktop level cross under a window (`inside` is within it) until they come
// out on the desktop to its left (the top-left 600 × 300).
inline BelowWindowWatch watchDropsPassBelow(const Screenshot &screenshot, const QRect &inside)
{
    BelowWindowWatch watch;
    watch.cameOut = QTest::qWaitFor(
        [&] {
            watch.shot = screenshot();
            watch.overWindow = watch.overWindow || !brightPixels(watch.shot, inside).isEmpty();
            return brightPixels(watch.shot, QRect(0, 0, 600, 300)).size() > 300;
        },
        40000);
    return watch;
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
// `more` adds or replaces preferences.
inline bool writeStreamingDefaults(const QString &configHome, int windowLevel, int cursorBehaviour = 0,
                                   const QJsonObject &more = {})
{
    const QJsonObject account{{QStringLiteral("uuid"), QStringLiteral("DESKTOP-IRC")},
                              {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("port"), 9},
                              {QStringLiteral("nick"), QStringLiteral("rin")},
                              {QStringLiteral("tls"), false},
                              {QStringLiteral("channels"), QJsonArray{QStringLiteral("#rain")}}};
    QJsonObject defaults{{QStringLiteral("windowLevel"), windowLevel},
                         {QStringLiteral("cursorBehaviour"), cursorBehaviour},
                         {QStringLiteral("LXIrcAccount"), QJsonArray{account}},
                         {QStringLiteral("streamingAccountIds"), QJsonArray{QStringLiteral("DESKTOP-IRC")}}};
    for (auto it = more.begin(); it != more.end(); ++it) {
        defaults.insert(it.key(), it.value());
    }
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

// The gdbus arguments of the Statuses call: the drops on screen, as (uniqueID, text, …) tuples.
inline QStringList statusesArguments()
{
    return {QStringLiteral("call"),          QStringLiteral("--session"),
            QStringLiteral("--dest"),        QStringLiteral("org.quillfen.Quillfen"),
            QStringLiteral("--object-path"), QStringLiteral("/org/quillfen/Quillfen"),
            QStringLiteral("--method"),      QStringLiteral("org.quillfen.Quillfen.Statuses")};
}

// The output of gdbus called with `arguments` in `environment`; empty when it failed.
inline QByteArray gdbus(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess call;
    call.setProcessEnvironment(environment);
    call.start(QStringLiteral("gdbus"), arguments);
    if (!call.waitForFinished(15000) || call.exitCode() != 0) {
        return {};
    }
    return call.readAllStandardOutput();
}

// Starts `executable` in `environment` with its preferences and caches under `home` (config/ and
// cache/), standard output and error merged, and waits until it answers on the session bus of
// `environment`. False when it does not come up.
inline bool startQuillfen(QProcess &program, const QString &executable, QProcessEnvironment environment,
                          const QString &home)
{
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(executable, QStringList{});
    return program.waitForStarted(10000) &&
           QTest::qWaitFor([&] { return gdbus(environment, introspectArguments()).contains("ShowStatus"); }, 30000);
}

} // namespace DesktopTestSupport
