#include "AccountKinds.h"

#include "AccountKindRegistry.h"
#include "AccountKindUi.h"
#include "Dispatch.h"
#include "IrcAccountKind.h"
#include "IrcAccountKindUi.h"
#include "Keychain.h"
#include "LXIrcClient.h"
#include "LXMastodonClient.h"
#include "LXMisskeyClient.h"
#include "MastodonAccountKind.h"
#include "MastodonAccountKindUi.h"
#include "MisskeyAccountKind.h"
#include "MisskeyAccountKindUi.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenEnterpriseClient.h"
#include "QuillfenSystemConstants.h"
#include "RelayAlertBox.h"
#include "SlackAccountKind.h"
#include "SlackAccountKindUi.h"
#include "UserDefaults.h"

void registerAccountKinds(AccountKindRegistry &kinds, AccountKindUiRegistry &uis)
{
    LXMastodonClient &mastodon = LXMastodonClient::shared();
    MastodonAccountKind::registerKind(kinds, mastodon, AccountKindOrder::Mastodon);
    MastodonAccountKindUi::registerKindUi(uis, mastodon, AccountKindOrder::Mastodon);

    LXMisskeyClient &misskey = LXMisskeyClient::shared();
    MisskeyAccountKind::registerKind(kinds, misskey, AccountKindOrder::Misskey);
    MisskeyAccountKindUi::registerKindUi(uis, misskey, AccountKindOrder::Misskey);

    IrcAccountKind::registerKind(kinds, LXIrcClient::shared(), UserDefaults::standard(), Keychain::system(),
                                 AccountKindOrder::Irc);
    IrcAccountKindUi::registerKindUi(uis, Keychain::system(), UserDefaults::standard(), AccountKindOrder::Irc);

    SlackAccountKind::registerKind(kinds, AccountKindOrder::Slack);
    SlackAccountKindUi::registerKindUi(uis, AccountKindOrder::Slack);

    // Slack accounts of earlier versions are gone for good; their stored records go with them.
    kinds.addRetiredDefaultsKey(QStringLiteral("LXSlackAccount"));

    // Slack accounts stream through the relay's one connection, the kind's shared connection. Made
    // after every kind is known: the subscriptions ask the settings store, which lists the accounts
    // when it is made.
    QuillfenEnterpriseClient &relay = QuillfenEnterpriseClient::shared();
    relay.setAlertPresenter(&RelayAlertBox::present);
    QuillfenChannelSubscriptions::shared().setAlertPresenter(&RelayAlertBox::present);
    kinds.setSharedConnection(QString::fromLatin1(QuillfenSlackAccount::kindName), &relay);
}

void launchAccountKindClients(std::function<void(const QVariantMap &)> systemConstantsHandler)
{
    // The relay link's own work at launch: its system constants, for the update prompt.
    QuillfenSystemConstants::refreshInBackground(
        [handler = std::move(systemConstantsHandler)](const QVariantMap &constants) {
            if (handler) {
                handler(constants);
            }
        });
    QuillfenEnterpriseClient::shared().applicationDidFinishLaunching();
}

void stopAccountKindClients()
{
    QuillfenEnterpriseClient::shared().shutdown();
    for (CallbackQueue *queue :
         {&LXMastodonClient::shared().callbackQueue(), &LXMisskeyClient::shared().callbackQueue()}) {
        queue->postAndWait([] {});
        queue->stop();
    }
}
