// The whole program as a user sees it: a script puts text on the overlay over D-Bus, and the text
// appears at the top right of the real X screen and moves left; notes of a Misskey server rain
// with their emoji.
#include "DesktopTestSupport.h"
#include "FakeMisskeyServer.h"
#include "Keychain.h"
#include "PrivateSessionBus.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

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

// Screen pixels of `colour` (each channel within 40).
int pixelsOfColour(const QImage &image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
                std::abs(pixel.blue() - colour.blue()) < 40) {
                ++count;
            }
        }
    }
    return count;
}

// The bounding box of the bright (text) pixels in the top `bandHeight` rows; empty when there are none.
QRect brightBounds(const QImage &image, int bandHeight)
{
    QRect bounds;
    for (const QPoint &point : DesktopTestSupport::brightPixels(image, QRect(0, 0, image.width(), bandHeight))) {
        bounds |= QRect(point, QSize(1, 1));
    }
    return bounds;
}

// Pixels of a strong colour (not white, grey or black) in `area`: what a colour emoji glyph brings
// and white text with a black shadow never has.
int saturatedPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            count += pixel.hsvSaturation() > 120 && pixel.value() > 120 ? 1 : 0;
        }
    }
    return count;
}

class RainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_NO_FATAL_FAILURE(startProgram(bus.address()));
    }

    // Starts the program on the bus at `busAddress`, with its settings in the test's own home.
    void startProgram(const QString &busAddress)
    {
        g_environment = QProcessEnvironment::systemEnvironment();
        g_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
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

// A Misskey account as a sign-in leaves it (its entry in the defaults, its token in the session's
// real keyring) that streams from the start, against the fake server. The program runs on the
// session's bus, where the keyring is; the e2e tests run one at a time, so no other instance holds
// the program's name there.
class MisskeyRainTest : public RainTest
{
protected:
    void SetUp() override
    {
        QImage red(24, 24, QImage::Format_RGB32);
        red.fill(Qt::red);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        red.save(&png, "PNG");
        server.setFile(QStringLiteral("/files/drop.png"),
                       {.status = 200, .body = png.data(), .contentType = "image/png"});
        server.setEmojis(QJsonArray{
            QJsonObject{{QStringLiteral("name"), QStringLiteral("drop")},
                        {QStringLiteral("url"), QString(server.hostName() + QStringLiteral("/files/drop.png"))}}});
        ASSERT_EQ(
            Keychain::system().add({.server = server.hostName(), .account = accountId, .type = KeychainItemType::Token},
                                   server.issueToken()),
            KeychainStatus::Success);
        ASSERT_TRUE(DesktopTestSupport::writeDefaults(
            home.filePath(QStringLiteral("config")),
            DesktopTestSupport::misskeyStreamingDefaults(server.hostName(), accountId)));
        ASSERT_NO_FATAL_FAILURE(startProgram(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")));
    }
    void TearDown() override
    {
        RainTest::TearDown();
        Keychain::system().remove({.server = server.hostName(), .account = {}, .type = {}});
    }

    const QString accountId = QStringLiteral("9abc");
    FakeMisskeyServer server;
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

// The lock of a private Slack channel has no glyph in the text font, the grinning face a black and
// white one there: both come from the colour emoji font, in colour, beside the text.
TEST_F(RainTest, EmojiInTextRainInColour)
{
    gdbusCall(QStringLiteral("ShowStatus"), {QStringLiteral("\U0001F512 \U0001F600 private rain"), QString()});

    bool textShowed = false;
    int mostColoured = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shot = screenshot();
            const QRect text = brightBounds(shot, 120);
            if (text.isEmpty()) {
                return false;
            }
            textShowed = true;
            // The drop's band: the emoji lead the text, and a colour glyph is not bright enough
            // everywhere to be inside the text's bounds.
            const QRect band(0, text.top() - 8, shot.width(), text.height() + 16);
            mostColoured = std::max(mostColoured, saturatedPixels(shot, band));
            // At the default size the lock has some 380 coloured pixels, the face some 680: both.
            return mostColoured > 750;
        },
        15000))
        << (textShowed ? "" : "no drop showed; ") << "at most " << mostColoured << " coloured pixels in its band";
}

TEST_F(MisskeyRainTest, NotesAndRenotesRainWithTheirCustomEmoji)
{
    // The program opened the account's stream with the token from the keyring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.subscriptions(0).isEmpty(); }, 30000))
        << "the stream never subscribed";
    EXPECT_EQ(server.subscriptions(0).at(0).channel, QStringLiteral("homeTimeline"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requestsTo(QStringLiteral("/api/emojis")).isEmpty(); }, 10000));

    const QJsonObject rin = FakeMisskeyServer::userJson(accountId, QStringLiteral("rin"), QStringLiteral("Rin"));
    const QJsonObject dave =
        FakeMisskeyServer::userJson(QStringLiteral("d1"), QStringLiteral("dave"), QStringLiteral("Dave"));
    const QJsonObject carol =
        FakeMisskeyServer::userJson(QStringLiteral("c1"), QStringLiteral("carol"), QStringLiteral("Carol"));
    ASSERT_EQ(server.sendNote(QStringLiteral("homeTimeline"),
                              FakeMisskeyServer::noteJson(QStringLiteral("n1"), QStringLiteral("drizzle :drop:"), rin)),
              1);
    // A pure renote rains as the renoted note, by its author.
    QJsonObject renote = FakeMisskeyServer::noteJson(QStringLiteral("r1"), QJsonValue::Null, dave);
    renote.insert(QStringLiteral("renote"),
                  FakeMisskeyServer::noteJson(QStringLiteral("o1"), QStringLiteral("downpour"), carol));
    ASSERT_EQ(server.sendNote(QStringLiteral("homeTimeline"), renote), 1);

    // Listed as (uniqueID, text, rawText, username, screenName); the emoji is an inline picture.
    QByteArray statuses;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            statuses = gdbusCall(QStringLiteral("Statuses"));
            return statuses.contains("'o1'");
        },
        15000))
        << statuses.toStdString();
    const QString listed = QString::fromUtf8(statuses);
    EXPECT_TRUE(listed.contains(QStringLiteral("('n1', 'drizzle \ufffc', 'drizzle :drop:', 'rin', 'Rin')")) ||
                listed.contains(QStringLiteral("('n1', 'drizzle \uFFFC', 'drizzle :drop:', 'rin', 'Rin')")) ||
                listed.contains(QStringLiteral("('n1', 'drizzle ") + QChar(0xFFFC) +
                                QStringLiteral("', 'drizzle :drop:', 'rin', 'Rin')")))
        << statuses.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("('o1', 'downpour', 'downpour', 'carol', 'Carol')")))
        << statuses.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("'r1'"))) << statuses.toStdString();

    // On the real screen: the text and the server's red emoji picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pixelsOfColour(screenshot(), Qt::red) > 100; }, 15000))
        << "no emoji picture on screen";
    EXPECT_TRUE(brightCentre(screenshot(), 1080).has_value());
}

} // namespace
