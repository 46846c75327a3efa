// The whole program as a user sees it: a script puts text on the overlay over D-Bus, and the text
// appears at the top right of the real X screen and moves left.
#include "PrivateSessionBus.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

QProcessEnvironment g_environment = QProcessEnvironment::systemEnvironment();

QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.setProcessEnvironment(g_environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

QByteArray gdbusCall(const QString &method, const QStringList &arguments = {})
{
    return run(QStringLiteral("gdbus"),
               QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                           QStringLiteral("org.quillfen.Quillfen"), QStringLiteral("--object-path"),
                           QStringLiteral("/org/quillfen/Quillfen"), QStringLiteral("--method"),
                           QStringLiteral("org.quillfen.Quillfen.") + method} +
                   arguments);
}

QImage screenshot()
{
    return QImage::fromData(
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
        "PNG");
}

// Mean x of the bright (text) pixels in the top band of the screen, if there are enough of them.
std::optional<double> brightCentre(const QImage &image, int bandHeight)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < std::min(bandHeight, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (QColor(image.pixel(x, y)).lightness() > 220) {
                sum += x;
                ++count;
            }
        }
    }
    return count > 40 ? std::optional<double>(sum / count) : std::nullopt;
}

class RainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        g_environment = QProcessEnvironment::systemEnvironment();
        g_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        g_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        g_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        program.setProcessEnvironment(g_environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(QUILLFEN_EXECUTABLE), QStringList{});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                QProcess probe;
                probe.setProcessEnvironment(g_environment);
                probe.start(QStringLiteral("gdbus"),
                            {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                             QStringLiteral("org.quillfen.Quillfen"), QStringLiteral("--object-path"),
                             QStringLiteral("/org/quillfen/Quillfen")});
                return probe.waitForFinished(5000) && probe.exitCode() == 0;
            },
            20000));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            EXPECT_TRUE(program.waitForFinished(10000));
            EXPECT_EQ(program.exitCode(), 0);
        }
    }

    PrivateSessionBus bus;
    QTemporaryDir home;
    QProcess program;
};

TEST_F(RainTest, ScriptedTextRainsFromTheTopRightToTheLeft)
{
    gdbusCall(QStringLiteral("ShowStatus"), {QStringLiteral("<b>hello</b> world"), QString()});

    // The drop enters at the right edge of the top band, then moves left.
    std::optional<double> first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = brightCentre(screenshot(), 80);
            return first.has_value();
        },
        15000));
    const QImage firstShot = screenshot();
    EXPECT_GT(*first, firstShot.width() / 2.0) << "the drop should start on the right";

    std::optional<double> later;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            later = brightCentre(screenshot(), 80);
            return later && *later < *first - 100;
        },
        15000))
        << "first centre " << *first << ", later " << (later ? *later : -1);

    const QByteArray statuses = gdbusCall(QStringLiteral("Statuses"));
    EXPECT_TRUE(statuses.contains("hello world")) << statuses.toStdString();
}

} // namespace
