#include "SlackAccountKindUi.h"

#include "AccountKindUi.h"
#include "Dispatch.h"
#include "QuillfenEnterpriseAuthWindowController.h"

#include <QPointer>
#include <QWidget>

void SlackAccountKindUi::registerKindUi(AccountKindUiRegistry &registry, int order,
                                        const QuillfenSlackAccount::Stores &stores)
{
    AccountKindUi ui;
    ui.kindName = QString::fromLatin1(QuillfenSlackAccount::kindName);
    ui.order = order;
    ui.addMenuTitle = QObject::tr("Slack…");
    ui.addMenuObjectName = QStringLiteral("addSlackAccount");
    ui.addAccount = [stores](AccountKindUiHost &host) { addAccount(host, stores); };
    registry.registerKindUi(std::move(ui));
}

QuillfenEnterpriseAuthWindowController *SlackAccountKindUi::addAccount(AccountKindUiHost &host,
                                                                       const QuillfenSlackAccount::Stores &stores)
{
    AccountKindUiHost *hostPointer = &host;
    const QPointer<QWidget> hostWidget(host.hostWidget());
    return QuillfenEnterpriseAuthWindowController::beginLogInWithCompletion(
        [hostPointer, hostWidget](const std::shared_ptr<QuillfenSlackAccount> &account,
                                  const std::optional<QuillfenLogInError> &error) {
            if (account) {
                if (hostWidget) {
                    hostPointer->accountDidSignIn(account);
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
        stores);
}
