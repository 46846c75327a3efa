#include "AccountKindRegistry.h"
#include "AccountKindUi.h"
#include "AccountKinds.h"
#include "AppDelegate.h"
#include "BuildInfo.h"
#include "Clock.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "OverlayBackend.h"
#include "QuillfenServerAPI.h"
#include "ScriptingService.h"
#include "SettingManager.h"
#include "ShellLogging.h"
#include "SignInUrlScheme.h"
#include "StreamController.h"
#include "UnixSignalWatcher.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // Overlays that stay above other windows and let clicks through need X11 semantics; on a
    // Wayland session we run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    // Qt WebEngine takes custom schemes only before the application object exists.
    registerSignInUrlScheme();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLFEN_VERSION));
    // Ties the windows to the installed desktop entry, whose name is the application id.
    QApplication::setDesktopFileName(QStringLiteral(QUILLFEN_APP_ID));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Scripts reach the overlay through the delegate, which exists only once the bus name is ours;
    // their calls are handled from the event loop, after the launch below.
    QPointer<AppDelegate> delegate;
    ScriptingService scripting(
        StreamController::shared(),
        [&delegate] { return delegate ? delegate->overlayStatuses() : QList<std::shared_ptr<Status>>(); },
        [&delegate] { return delegate && delegate->isOverlayVisible(); });
    // One Quillfen per session: a second start hands over to the running one before any window exists.
    switch (scripting.registerOn(QDBusConnection::sessionBus())) {
    case ScriptingService::Registration::Registered:
        break;
    case ScriptingService::Registration::NameTaken:
        qCInfo(lcShell) << "Quillfen is already running; asking it to come forward";
        ScriptingService::activateRunningInstance(QDBusConnection::sessionBus());
        return 0;
    case ScriptingService::Registration::Failed:
        break; // already logged; Quillfen runs without scripting
    }

    // Services register their account kinds before the settings store first lists accounts.
    registerAccountKinds(AccountKindRegistry::shared(), AccountKindUiRegistry::shared());

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }
    // Installed, the translations are in the data folder; in the build folder, next to the program.
    QTranslator translator;
    const QDir programDir(QApplication::applicationDirPath());
    for (const QString &folder :
         {programDir.filePath(QStringLiteral(QUILLFEN_TRANSLATIONS_FROM_PROGRAM)), programDir.path()}) {
        if (translator.load(QLocale(), QStringLiteral("quillfen"), QStringLiteral("_"), folder)) {
            QApplication::installTranslator(&translator);
            break;
        }
    }

    // Before any Qt Quick window exists: the choice holds for the whole process.
    OverlayBackend::applyDefault();
    AppDelegate appDelegate(SettingManager::sharedManager(), StreamController::shared(),
                            NotificationCenter::defaultCenter(), Clock::system());
    delegate = &appDelegate;
    // The session's log-out ends Quillfen the way its Quit menu item does.
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::quitRequested, &appDelegate, &AppDelegate::quit);
    // A second start of Quillfen brings the preferences window forward.
    QObject::connect(&scripting, &ScriptingService::activated, &appDelegate, &AppDelegate::openSettingWindow);
    appDelegate.setReleaseTagsUrl(QUrl(QStringLiteral(QUILLFEN_RELEASE_TAGS_URL)));
    appDelegate.applicationDidFinishLaunching();
    // Once per launch: the relay's system constants, after which the update prompt has its say,
    // and the relay's live link.
    launchAccountKindClients(
        [&appDelegate](const QVariantMap &constants) { appDelegate.evaluateUpdatePrompt(constants); });
    const int exitCode = QApplication::exec();

    // Orderly shutdown, while everything still stands: the streams stop (each IRC connection ends
    // its own thread), then the service threads run what the closing streams left them and end,
    // and only then does main's scope destroy the objects.
    appDelegate.applicationWillTerminate();
    stopAccountKindClients();
    QuillfenServerAPI::shared().stop();
    return exitCode;
}
