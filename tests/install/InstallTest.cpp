// `cmake --install` into a temporary prefix, checked the way the desktop, the software centres and
// D-Bus read the result: files in their standard places, the desktop's and AppStream's validators,
// and a script's call starting the installed program through D-Bus.
#include "BuildInfo.h"
#include "PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

const QString AppId = QStringLiteral(QUILLFEN_APP_ID);

struct Finished
{
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

Finished run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, process.readAll()};
    }
    return {process.exitCode(), process.readAll()};
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const Finished install =
            run(QStringLiteral(QUILLFEN_CMAKE), {QStringLiteral("--install"), QStringLiteral(QUILLFEN_BUILD_DIR),
                                                 QStringLiteral("--prefix"), prefix()});
        ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    }

    QString prefix() const { return root.filePath(QStringLiteral("prefix")); }
    QString installed(const QString &path) const { return prefix() + QLatin1Char('/') + path; }

    QTemporaryDir root;
};

TEST_F(InstallTest, FilesLandInTheirStandardPlacesAndPassTheValidators)
{
    const QString program = installed(QStringLiteral("bin/quillfen"));
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();

    const QString desktopEntry = installed(QStringLiteral("share/applications/%1.desktop").arg(AppId));
    const QString metainfo = installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(AppId));
    const QString service = installed(QStringLiteral("share/dbus-1/services/%1.service").arg(AppId));
    QStringList expected{desktopEntry, metainfo, service,
                         installed(QStringLiteral("share/dbus-1/interfaces/org.quillfen.Quillfen.xml")),
                         installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(AppId))};
    for (const QString &path : expected) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }

    // The icon drawn at each fixed size, at that size.
    const QStringList sizes = QStringLiteral(QUILLFEN_ICON_SIZES).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(sizes.isEmpty());
    for (const QString &size : sizes) {
        const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size, AppId));
        const QImage icon(path);
        EXPECT_EQ(icon.size(), QSize(size.toInt(), size.toInt())) << path.toStdString();
        // Drawn, not blank: the badge's middle is opaque.
        if (!icon.isNull()) {
            EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255) << path.toStdString();
        }
    }

    // The translations, where the installed program looks for them.
    QTranslator translator;
    EXPECT_TRUE(
        translator.load(QStringLiteral("quillfen_en"), installed(QStringLiteral("share/quillfen/translations"))));

    // D-Bus starts the installed program for the name Quillfen claims.
    QFile serviceFile(service);
    ASSERT_TRUE(serviceFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(serviceFile.readAll().toStdString(),
              QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(AppId, program).toStdString());

    const Finished desktopCheck = run(QStringLiteral("desktop-file-validate"), {desktopEntry});
    EXPECT_EQ(desktopCheck.exitCode, 0) << desktopCheck.output.toStdString();
    EXPECT_TRUE(desktopCheck.output.trimmed().isEmpty()) << desktopCheck.output.toStdString();

    // The metainfo alone, then with the desktop entry and icons it refers to, as a software centre's
    // collector reads the installed tree.
    const Finished metainfoCheck =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--explain"), metainfo});
    EXPECT_EQ(metainfoCheck.exitCode, 0) << metainfoCheck.output.toStdString();
    const Finished treeCheck =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), prefix()});
    EXPECT_EQ(treeCheck.exitCode, 0) << treeCheck.output.toStdString();
}

TEST_F(InstallTest, AScriptsCallStartsTheInstalledProgramThroughDBus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    // What the bus starts inherits the bus's environment; the bus starts nothing but Quillfen.
    PrivateSessionBus bus(PrivateSessionBus::Activation::FromFolder, installed(QStringLiteral("share/dbus-1/services")),
                          environment);
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const auto gdbusCall = [&environment](const QString &destination, const QString &path, const QString &method,
                                          const QStringList &arguments) {
        return run(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                               QStringLiteral("60"), QStringLiteral("--dest"), destination,
                               QStringLiteral("--object-path"), path, QStringLiteral("--method"), method} +
                       arguments,
                   environment);
    };
    const auto quillfenCall = [&](const QString &method, const QStringList &arguments = {}) {
        return gdbusCall(AppId, QStringLiteral("/org/quillfen/Quillfen"),
                         QStringLiteral("org.quillfen.Quillfen.") + method, arguments);
    };
    const auto owner = [&] {
        return gdbusCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), {AppId});
    };
    ASSERT_NE(owner().exitCode, 0) << "Quillfen runs before anything called it";

    const Finished shown =
        quillfenCall(QStringLiteral("ShowStatus"), {QStringLiteral("<b>started</b> by a script"), QString()});
    EXPECT_EQ(shown.exitCode, 0) << shown.output.toStdString();
    EXPECT_EQ(shown.output.toStdString(), "()\n");

    // The name's owner is the installed program, and the call that started it put its text on screen.
    const Finished ownerPid = owner();
    const QRegularExpressionMatch pid = QRegularExpression(QStringLiteral(R"(^\(uint32 (\d+),\)$)"))
                                            .match(QString::fromUtf8(ownerPid.output.trimmed()));
    ASSERT_TRUE(pid.hasMatch()) << ownerPid.output.toStdString();
    const QString processId = pid.captured(1);
    // Ended also when a check below fails, while that process id is still the program's.
    const QString program = QFileInfo(installed(QStringLiteral("bin/quillfen"))).canonicalFilePath();
    const auto isRunning = [&processId, &program] {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).canonicalFilePath() == program;
    };
    const std::shared_ptr<void> ender(nullptr, [&isRunning, &processId](void *) {
        if (isRunning()) {
            ::kill(static_cast<pid_t>(processId.toInt()), SIGKILL);
        }
    });
    EXPECT_TRUE(isRunning())
        << QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).canonicalFilePath().toStdString();
    // The drop is on screen once the overlay has placed it.
    QByteArray statuses;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            statuses = quillfenCall(QStringLiteral("Statuses")).output;
            return statuses.contains("'started by a script'");
        },
        10000))
        << statuses.toStdString();

    // Ends as the session's log-out ends it, giving the name back.
    ::kill(static_cast<pid_t>(processId.toInt()), SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner().exitCode != 0; }, 20000));
}

// The Debian package: what `cmake --install` installs, under /usr, the program stripped, and the
// dependencies dpkg-shlibdeps found for the libraries it links, and the fonts it recommends.
TEST(PackageTest, DebianPackageCarriesTheInstallationAndItsLibraryDependencies)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const Finished pack =
        run(QStringLiteral(QUILLFEN_CPACK),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(QUILLFEN_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), root.path()});
    ASSERT_EQ(pack.exitCode, 0) << pack.output.toStdString();
    const QStringList packages = QDir(root.path()).entryList({QStringLiteral("quillfen_*.deb")}, QDir::Files);
    ASSERT_EQ(packages.size(), 1) << pack.output.toStdString();
    const QString package = root.filePath(packages.first());

    const Finished depends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), package, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exitCode, 0) << depends.output.toStdString();
    // Versioned as the libraries' shlibs and symbols files say, which only dpkg-shlibdeps knows.
    for (const QByteArray &library :
         {QByteArrayLiteral("libqt6core6 (>= "), QByteArrayLiteral("libqt6webenginewidgets6 (>= "),
          QByteArrayLiteral("libsecret-1-0 (>= "), QByteArrayLiteral("libc6 (>= ")}) {
        EXPECT_TRUE(depends.output.contains(library))
            << library.toStdString() << " in " << depends.output.toStdString();
    }

    // Emoji in the rain are empty boxes without a colour emoji font; nothing the program links brings one.
    const Finished recommends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), package, QStringLiteral("Recommends")});
    EXPECT_TRUE(recommends.output.contains("fonts-noto-color-emoji")) << recommends.output.toStdString();

    const QString unpacked = root.filePath(QStringLiteral("unpacked"));
    const Finished extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), package, unpacked});
    ASSERT_EQ(extract.exitCode, 0) << extract.output.toStdString();
    for (const QString &path : {QStringLiteral("usr/share/applications/%1.desktop").arg(AppId),
                                QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(AppId),
                                QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(AppId),
                                QStringLiteral("usr/share/icons/hicolor/128x128/apps/%1.png").arg(AppId),
                                QStringLiteral("usr/share/quillfen/translations/quillfen_en.qm")}) {
        EXPECT_TRUE(QFileInfo(unpacked + QLatin1Char('/') + path).isFile()) << path.toStdString();
    }
    QFile service(unpacked + QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(AppId));
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    EXPECT_TRUE(service.readAll().contains("\nExec=/usr/bin/quillfen\n"));
    const Finished program = run(QStringLiteral("file"), {unpacked + QStringLiteral("/usr/bin/quillfen")});
    EXPECT_TRUE(program.output.contains("ELF") && program.output.contains(", stripped"))
        << program.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unpacked + QStringLiteral("/usr/bin/quillfen-relay"))) << "the relay has its own";

    // The relay's package: the server, its unit and what an operator starts from, and the SQLite
    // driver Qt loads at run time.
    const QStringList relays = QDir(root.path()).entryList({QStringLiteral("quillfen-relay_*.deb")}, QDir::Files);
    ASSERT_EQ(relays.size(), 1) << pack.output.toStdString();
    const QString relay = root.filePath(relays.first());
    const Finished relayDepends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), relay, QStringLiteral("Depends")});
    for (const QByteArray &library : {QByteArrayLiteral("libqt6sql6-sqlite"), QByteArrayLiteral("libsodium23 (>= "),
                                      QByteArrayLiteral("libqt6httpserver6 (>= ")}) {
        EXPECT_TRUE(relayDepends.output.contains(library))
            << library.toStdString() << " in " << relayDepends.output.toStdString();
    }
    EXPECT_FALSE(relayDepends.output.contains("webengine")) << relayDepends.output.toStdString();
    const QString relayUnpacked = root.filePath(QStringLiteral("relay"));
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), relay, relayUnpacked}).exitCode, 0);
    for (const QString &path :
         {QStringLiteral("usr/bin/quillfen-relay"), QStringLiteral("usr/lib/systemd/system/quillfen-relay.service"),
          QStringLiteral("usr/share/doc/quillfen-relay/relay.ini"),
          QStringLiteral("usr/share/doc/quillfen-relay/slack-app-manifest.yaml")}) {
        EXPECT_TRUE(QFileInfo(relayUnpacked + QLatin1Char('/') + path).isFile()) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(relayUnpacked + QStringLiteral("/usr/bin/quillfen")));
    const Finished scripts = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), relay});
    EXPECT_TRUE(scripts.output.contains("postinst")) << scripts.output.toStdString();
}

} // namespace
