// Resident memory over a long stream: 20,000 varied statuses (an avatar each, every third with an
// emoji, every seventh with an animated GIF, all different URLs) rain on the overlay, drawn by the
// software scene graph, on a clock that runs a quarter of a second per status (4 comments a second,
// about 40 drops on screen). Prints the resident size every 1,000 statuses: after the warm-up (the
// image cache filling up) it must stay flat.
//
//   QT_QPA_PLATFORM=offscreen overlay_memory [statuses]
#include "DummyStatus.h"
#include "ImageStore.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "RichText.h"
#include "SettingsEnvironment.h"
#include "User.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? static_cast<double>(fields[1].toLongLong() * sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

QString dataUrl(const QByteArray &bytes, const char *type, int unique)
{
    // The name parameter makes every URL different while the bytes stay the same.
    return QStringLiteral("data:%1;name=%2;base64,").arg(QLatin1String(type)).arg(unique) +
           QString::fromLatin1(bytes.toBase64());
}

QByteArray avatarPng(int n)
{
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv((n * 37) % 360, 160, 200));
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(48, 48), 20 + n % 20, 20 + n % 20);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;

    SettingsEnvironment environment;
    QNetworkAccessManager network;
    ImageStore images(&network, environment.dir.filePath(QStringLiteral("cache")));
    OverlayWindowController overlay(environment.settings, environment.streams, environment.center, environment.clock);
    overlay.setImageStore(images);
    overlay.setCursorPositionSource([] { return QPoint(-100, -100); });
    overlay.window()->setGeometry(0, 0, 1920, 1080);
    overlay.showWindow();
    int frames = 0;
    QObject::connect(overlay.window(), &QQuickWindow::frameSwapped, overlay.window(), [&] { ++frames; });

    QFile gifFile(QStringLiteral(QUILLFEN_ANIMATED_GIF));
    if (!gifFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", QUILLFEN_ANIMATED_GIF);
        return 1;
    }
    const QByteArray gif = gifFile.readAll();
    const QByteArray emoji = avatarPng(7);
    const QStringList words{QStringLiteral("rain"),  QStringLiteral("cloud"),    QStringLiteral("drizzle"),
                            QStringLiteral("storm"), QStringLiteral("umbrella"), QStringLiteral("puddle")};

    std::printf("%8s %10s %6s %8s\n", "statuses", "RSS MiB", "drops", "frames");
    for (int i = 1; i <= total; ++i) {
        QString html = QStringLiteral("<b>%1</b> comment %2: %3 and %4")
                           .arg(words[i % 6])
                           .arg(i)
                           .arg(words[(i * 5) % 6], words[(i * 7) % 6]);
        if (i % 3 == 0) {
            html += QStringLiteral(" <img src=\"%1\" width=\"36\" height=\"36\">").arg(dataUrl(emoji, "image/png", i));
        }
        if (i % 7 == 0) {
            html += QStringLiteral(" <img src=\"%1\" width=\"36\" height=\"36\">").arg(dataUrl(gif, "image/gif", i));
        }
        auto status = std::make_shared<DummyStatus>();
        status->setAttributedText(RichText::fromHtml(html));
        auto user = std::make_shared<User>();
        user->setProfileImageURL(QUrl(dataUrl(avatarPng(i), "image/png", i)));
        status->setUser(std::move(user));

        QEventLoop handled;
        QObject::connect(&overlay, &OverlayWindowController::statusHandled, &handled, &QEventLoop::quit);
        overlay.streamControllerDidReceivedStatus(environment.streams, status);
        handled.exec();
        // A quarter of a second of rain, and the frame that shows it.
        environment.clock.advance(250ms);
        QEventLoop frame;
        QTimer::singleShot(30, &frame, &QEventLoop::quit);
        QObject::connect(overlay.window(), &QQuickWindow::frameSwapped, &frame, &QEventLoop::quit,
                         Qt::QueuedConnection);
        frame.exec();
        if (i % 1000 == 0) {
            std::printf("%8d %10.1f %6lld %8d\n", i, residentMiB(), static_cast<long long>(overlay.rainDrops().size()),
                        frames);
            std::fflush(stdout);
        }
    }
    return 0;
}
