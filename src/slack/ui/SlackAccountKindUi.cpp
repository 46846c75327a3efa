#include "SlackAccountKindUi.h"

#include "AccountKindUi.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenEnterpriseAuthWindowController.h"
#include "QuillfenEnterpriseClient.h"
#include "QuillfenServerAPI.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSystemConstants.h"
#include "RelayAddressDialog.h"
#include "SettingAccountDetailSlackView.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace {

QuillfenChannelSubscriptions &subscriptionsOf(const SlackAccountKindUi::Services &services)
{
    return services.subscriptions != nullptr ? *services.subscriptions : QuillfenChannelSubscriptions::shared();
}

// The "+" menu's sign-in under way, if any: one at a time.
QPointer<QuillfenEnterpriseAuthWindowController> &openSignIn()
{
    static QPointer<QuillfenEnterpriseAuthWindowController> controller;
    return controller;
}

QuillfenServerAPI &serverAPIOf(const SlackAccountKindUi::Services &services)
{
    return services.stores.serverAPI != nullptr ? *services.stores.serverAPI : QuillfenServerAPI::shared();
}

} // namespace

void SlackAccountKindUi::registerKindUi(AccountKindUiRegistry &registry, int order, const Services &services)
{
    AccountKindUi ui;
    ui.kindName = QString::fromLatin1(QuillfenSlackAccount::kindName);
    ui.order = order;
    ui.addMenuTitle = QObject::tr("Slack…");
    ui.addMenuObjectName = QStringLiteral("addSlackAccount");
    ui.addAccount = [services](AccountKindUiHost &host) { addAccount(host, services); };
    ui.createDetailView = [services] {
        auto *view = new SettingAccountDetailSlackView(subscriptionsOf(services), serverAPIOf(services));
        return AccountDetailView{.widget = view, .showAccount = [view](const std::shared_ptr<Account> &account) {
                                     view->setAccount(std::dynamic_pointer_cast<QuillfenSlackAccount>(account));
                                 }};
    };
    // Offered unless the relay said Slack is off: a user whose relay cannot be reached, or who has
    // none yet, reaches the sheet that asks for its address through this item.
    ui.showsAddMenuItem = [services] {
        return !QuillfenSystemConstants::slackRefused(services.stores.defaultsOrStandard());
    };
    ui.needsAuthentication = [](const Account &account) {
        return QuillfenEnterpriseClient::accountNeedsAuthentication(account);
    };
    // Every Slack account's channels go through the relay, and the subscriptions send them all at once.
    ui.isUpdating = [services](const Account &) { return subscriptionsOf(services).isStating(); };
    ui.watchChanges = [](AccountKindUiHost &host, QObject *context) {
        AccountKindUiHost *hostPointer = &host;
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // Both may be posted on any thread; the observer's callbacks run on the main thread.
        center.addObserver(context, QuillfenSlackAccount::accountsChangedNotificationName(),
                           [hostPointer](const Notification &) { hostPointer->accountsDidChange(); });
        center.addObserver(context, QuillfenChannelSubscriptions::didChangeNotificationName(),
                           [hostPointer](const Notification &) { hostPointer->accountStateDidChange(); });
    };
    registry.registerKindUi(std::move(ui));
}

void SlackAccountKindUi::addAccount(AccountKindUiHost &host, const Services &services)
{
    if (QuillfenEnterpriseAuthWindowController *open = openSignIn(); open != nullptr && open->window() != nullptr) {
        open->showWindow();
        return;
    }
    // The sign-in starts on the relay's log-in page: first make sure a relay answers.
    AccountKindUiHost *hostPointer = &host;
    const QPointer<QWidget> hostWidget(host.hostWidget());
    QObject *context = hostWidget ? static_cast<QObject *>(hostWidget.data()) : QCoreApplication::instance();
    const QUrl relay =
        services.stores.serverAPI != nullptr
            ? services.stores.serverAPI->environment().serverURL()
            : QuillfenServerEnvironment(QuillfenServerEnvironment::production, &services.stores.defaultsOrStandard())
                  .serverURL();
    RelayAddressDialog::probe(
        relay, context,
        [hostPointer, hostWidget, services, relay](const std::optional<QJsonObject> &constants, const QString &error) {
            if (constants) {
                signIn(*hostPointer, services);
                return;
            }
            auto *dialog = new RelayAddressDialog(
                services.stores.defaultsOrStandard(),
                QObject::tr("Quillfen cannot reach its relay server at %1 (%2).").arg(relay.toString(), error),
                hostWidget);
            dialog->setObjectName(QStringLiteral("relayAddressDialog"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(dialog, &QDialog::accepted, dialog, [hostPointer, hostWidget, services] {
                if (hostWidget) {
                    signIn(*hostPointer, services);
                }
            });
            dialog->open();
        });
}

QuillfenEnterpriseAuthWindowController *SlackAccountKindUi::signIn(AccountKindUiHost &host, const Services &services)
{
    if (QuillfenEnterpriseAuthWindowController *open = openSignIn(); open != nullptr && open->window() != nullptr) {
        open->showWindow();
        return open;
    }
    AccountKindUiHost *hostPointer = &host;
    const QPointer<QWidget> hostWidget(host.hostWidget());
    openSignIn() = QuillfenEnterpriseAuthWindowController::beginLogInWithCompletion(
        [hostPointer, hostWidget](const std::shared_ptr<QuillfenSlackAccount> &account,
                                  const std::optional<SlackLogInError> &error) {
            if (account) {
                if (hostWidget) {
                    hostPointer->accountDidSignIn(account);
                    // A new workspace listens to nothing yet: the user picks its channels next.
                    if (auto *view =
                            qobject_cast<SettingAccountDetailSlackView *>(hostPointer->showAccountDetails(account))) {
                        view->showChannelSelection();
                    }
                }
                return;
            }
            if (error && !error->localizedDescription().isEmpty()) {
                // An alert of its own, after the sign-in's window has gone.
                MainThread::post([failure = *error] {
                    QuillfenEnterpriseAuthWindowController::presentLogInErrorForWindow(failure, nullptr);
                });
            }
        },
        services.stores);
    return openSignIn();
}
