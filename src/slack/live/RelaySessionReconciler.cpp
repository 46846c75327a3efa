/*
 * Reconciles the Slack accounts with the server by two routes: an overview requested by
 * refreshSessionInBackground, and single changes pushed to handleStreamEvent. Both update accounts
 * or subscriptions first and then build a RelayAlert, which leaves through present. Lost channels
 * take a detour: recordLostChannel collects them and a timer hands the batch to
 * presentLostChannelAlerts. The linkage and session branches share m_hasSaidTheSessionIsGone, so
 * that one ended session is not announced twice before connectionStarted clears it. A presenter
 * may run a nested event loop, so the state an alert depends on is settled before it is shown.
 */
#include "RelaySessionReconciler.h"

#include "QuillfenAppSession.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenServerAPI.h"
#include "QuillfenStreamPayload.h"
#include "QuillfenWireRecords.h"
#include "RelayLogging.h"
#include "SlackAPIClient.h"
#include "SlackInfoCache.h"

#include <QTimer>

#include <algorithm>

// The subscriptions are held by reference and must outlive this object.
RelaySessionReconciler::RelaySessionReconciler(QuillfenSlackAccount::Stores stores,
                                               QuillfenChannelSubscriptions &subscriptions, Actions actions,
                                               QObject *parent)
    : QObject(parent), m_stores(stores), m_subscriptions(subscriptions), m_actions(std::move(actions))
{}

// Settles what it can locally before making a request: without accounts there is nothing to
// reconcile, and a token known to be absent marks the accounts at once. The rest happens in the
// reply handler.
void RelaySessionReconciler::refreshSessionInBackground()
{
    if (QuillfenSlackAccount::allAccounts(m_stores).isEmpty()) {
        return;
    }
    // Three answers are possible: no value when the keyring cannot tell, false for no token, true
    // for a token. Reading no value as false would demand a new log-in for workspaces whose token
    // is merely out of reach for now.
    const std::optional<bool> hasToken = m_stores.appSessionOrShared().knowsToken();
    if (!hasToken) {
        // A keyring that cannot answer yet says nothing about the session; asked again when it can.
        qCInfo(lcRelay).noquote() << "Quillfen: the keyring does not answer yet, the session is left as it is";
        return;
    }
    if (!*hasToken) {
        QuillfenSlackAccount::markAllNeedAuthentication(m_stores);
        return;
    }
    m_stores.serverAPIOrShared().sessionOverview(
        [this](std::optional<QuillfenSessionOverview> overview, std::optional<RelayAPIError> error) {
            if (overview) {
                qCInfo(lcRelay).noquote()
                    << QStringLiteral("Quillfen: the server holds %1 Slack account(s) on this session")
                           .arg(overview->slack.linkages.size());
                applyOverview(*overview);
                // Comes after applyOverview so that the sync starts from accounts already
                // reconciled. If the presenter blocks on an alert, the sync is scheduled once it
                // returns.
                m_subscriptions.scheduleSyncAskedFor(false);
                return;
            }
            // A reply with neither overview nor error is treated as a plain HTTP error, which is
            // not unauthorized and so leaves the accounts alone.
            const RelayAPIError failure = error.value_or(RelayAPIError(QuillfenHTTPError()));
            qCWarning(lcRelay).noquote() << QStringLiteral("Quillfen: could not ask the server about this session: %1")
                                                .arg(failure.logDescription());
            // Unauthorized is the one failure that ends the session here. Any other, such as a
            // network fault, proves nothing about the session, and acting on it would cost the
            // user a needless log-in.
            if (failure.is(QuillfenServerError::unauthorized)) {
                qCWarning(lcRelay).noquote() << "Quillfen: the server does not know this session, every workspace "
                                                "needs authorising again";
                QuillfenSlackAccount::appSessionEnded(m_stores);
                presentSessionGoneAlert();
            } else {
                qCInfo(lcRelay).noquote() << "Quillfen: leaving this session alone until the server can be asked again";
            }
        },
        this);
}

// Refreshes the emoji of the accounts as one piece of work. The lambda copies the list of shared
// pointers, which keeps the accounts alive until it is done, while the cache is a plain pointer
// and has to outlive the work.
void RelaySessionReconciler::refreshSlackInfoInBackground()
{
    const QList<std::shared_ptr<QuillfenSlackAccount>> accounts = QuillfenSlackAccount::allAccounts(m_stores);
    if (accounts.isEmpty()) {
        return;
    }
    SlackInfoCache *cache = &m_stores.infoCacheOrShared();
    SlackAPIClient::run<bool>(
        [accounts, cache] {
            for (const auto &account : accounts) {
                // A returned error is logged and the loop goes on, so one failing workspace does
                // not keep the others from being refreshed.
                if (const std::optional<SlackAPIError> error = cache->refreshEmoji(*account)) {
                    qCWarning(lcRelay).noquote() << QStringLiteral("Quillfen: could not refresh Slack info for %1: %2")
                                                        .arg(account->teamName(), error->localizedDescription());
                }
            }
            return true;
        },
        [](bool) {}, this);
}

void RelaySessionReconciler::applyOverview(const QuillfenSessionOverview &overview)
{
    // applySessionOverview changes the accounts and returns those to announce; an empty list shows
    // nothing.
    presentLinkageRemovedAlert(QuillfenSlackAccount::applySessionOverview(overview, m_stores));
}

// Applies one pushed change. Events may name a workspace, channel or linkage that the app does not
// have, so each lookup can fail without being an error.
void RelaySessionReconciler::handleStreamEvent(const QuillfenStreamEvent &event)
{
    switch (event.kind) {
    case QuillfenStreamEvent::slackMembershipRemoved: {
        const auto account = QuillfenSlackAccount::accountWithTeamId(event.teamId, m_stores);
        if (!account) {
            qCInfo(lcRelay).noquote()
                << QStringLiteral("Quillfen: the server dropped %1 of %2, which is not a workspace this app has")
                       .arg(event.channelId, event.teamId);
            return;
        }
        // A channel of a workspace that is not being listened to is neither removed nor announced.
        if (!m_subscriptions.isListeningTo(*account)) {
            return;
        }
        qCInfo(lcRelay).noquote()
            << QStringLiteral("Quillfen: %1 of %2 is no longer being listened to").arg(event.channelId, event.teamId);
        // The name falls back in steps: the account's own channel list, then the info cache, then
        // the bare channel id. It is looked up before removeChannel, while the channel is still on
        // the account's list.
        QString name = event.channelId;
        if (account->channels() && account->channels()->contains(event.channelId)) {
            name = account->channels()->value(event.channelId);
        } else if (const auto cached = m_stores.infoCacheOrShared().cachedChannel(event.channelId, event.teamId)) {
            name = cached->name;
        }
        // The removal runs first and takes effect even while the subscriptions are stating; that
        // condition holds back just the announcement. A channel that removeChannel did not remove
        // is not announced either.
        if (m_subscriptions.removeChannel(event.channelId, *account) && !m_subscriptions.isStating()) {
            recordLostChannel(name, *account);
        }
        return;
    }
    case QuillfenStreamEvent::linkageRemoved: {
        const auto accounts = QuillfenSlackAccount::allAccounts(m_stores);
        // An account whose linkage id was cleared matches no event, so a repeated event for the
        // same linkage ends up in the branch below.
        const auto found = std::find_if(accounts.begin(), accounts.end(),
                                        [&](const auto &account) { return account->linkageId() == event.linkageId; });
        if (found == accounts.end()) {
            qCInfo(lcRelay).noquote() << QStringLiteral(
                                             "Quillfen: the server dropped linkage %1, which this app does not have")
                                             .arg(event.linkageId);
            // An unknown linkage means that the app and the server disagree, so the whole overview
            // is fetched instead of guessing which account was meant.
            refreshSessionInBackground();
            return;
        }
        const std::shared_ptr<QuillfenSlackAccount> account = *found;
        qCWarning(lcRelay).noquote() << QStringLiteral(
                                            "Quillfen: the server has dropped %1, which has to be authorised again")
                                            .arg(account->teamName());
        // Mark, clear and save come before postAccountsChanged, so that whoever reacts to the
        // notice finds the new state.
        account->setNeedsAuthentication(true);
        account->setLinkageId(std::nullopt);
        account->save();
        QuillfenSlackAccount::postAccountsChanged();
        const auto remaining = QuillfenSlackAccount::allAccounts(m_stores);
        // With two workspaces and one dropped, the other still needs the connection, which is
        // updated. With the last usable one dropped there is nothing left to listen to, and the
        // flag silences the session alert that would follow.
        if (std::any_of(remaining.begin(), remaining.end(), [](const auto &a) { return !a->needsAuthentication(); })) {
            m_actions.updateConnection();
        } else {
            // The server will end the connection next; this alert already says what happened.
            m_hasSaidTheSessionIsGone = true;
        }
        presentLinkageRemovedAlert({account});
        return;
    }
    case QuillfenStreamEvent::slackMessageDeleted:
        return; // what is shown, not the session: the relay client passes it to the streams
    case QuillfenStreamEvent::sessionRemoved:
        qCWarning(lcRelay).noquote() << "Quillfen: the server is giving up this session";
        // The connection is closed before the accounts are changed and the alert is shown, so it
        // does not stay open while a presenter waits for the user.
        m_actions.disconnect();
        QuillfenSlackAccount::appSessionEnded(m_stores);
        presentSessionGoneAlert();
        return;
    }
}

// Adds a loss to the current batch. The first one starts the timer and later ones do not restart
// it: with the default 500 ms, losses at 0 and 300 ms are told together at 500, and one at 600
// opens a new batch told at 1100.
void RelaySessionReconciler::recordLostChannel(const QString &name, const QuillfenSlackAccount &account)
{
    // The hash has no stable order, so a team is also listed at its first loss; alerts then appear
    // in the order in which teams were first hit.
    if (!m_lostChannelNames.contains(account.teamId())) {
        m_lostTeamOrder.append(account.teamId());
    }
    m_lostChannelNames[account.teamId()].append(name);
    if (m_hasScheduledLossAlert) {
        return;
    }
    m_hasScheduledLossAlert = true;
    QTimer::singleShot(m_lossAlertDelay, this, [this] { presentLostChannelAlerts(); });
}

void RelaySessionReconciler::presentLostChannelAlerts()
{
    // The flag and both containers are reset before any alert is shown. A loss arriving in a
    // presenter's nested event loop thus starts a batch and timer of its own instead of changing
    // the one being walked here.
    m_hasScheduledLossAlert = false;
    const QHash<QString, QStringList> lost = std::exchange(m_lostChannelNames, {});
    const QStringList teams = std::exchange(m_lostTeamOrder, {});
    for (const QString &teamId : teams) {
        const auto account = QuillfenSlackAccount::accountWithTeamId(teamId, m_stores);
        // The account may have gone or lost its authorisation during the delay; news about single
        // channels would then be beside the point.
        if (!account || account->needsAuthentication()) {
            continue;
        }
        const QStringList names = lost.value(teamId);
        RelayAlert alert;
        alert.presentation = RelayAlert::Presentation::sheetOnKeyWindow;
        if (names.size() == 1) {
            //: slack membership removed
            alert.message = tr("Quillfen stopped showing comments from #%1.").arg(names.first());
            //: slack membership removed
            alert.informativeText = tr("The Quillfen bot is no longer in this channel of %1, or the channel itself "
                                       "is gone. It has been taken off this workspace's channels.")
                                        .arg(account->teamName());
        } else {
            QStringList hashed;
            for (const QString &name : names) {
                hashed.append(QLatin1Char('#') + name);
            }
            //: slack membership removed
            alert.message = tr("Quillfen stopped showing comments from %1 channels of %2.")
                                .arg(QString::number(names.size()), account->teamName());
            //: slack membership removed
            alert.informativeText = tr("%1 — the Quillfen bot is no longer in these channels, or they are gone. They "
                                       "have been taken off this workspace's channels.")
                                        .arg(hashed.join(QStringLiteral(", ")));
        }
        present(alert);
    }
}

// Makes one alert for the whole list: a single workspace is named in the message, while for
// several the message gives the count and the informative text the names. An empty list is normal
// and shows nothing.
void RelaySessionReconciler::presentLinkageRemovedAlert(const QList<std::shared_ptr<QuillfenSlackAccount>> &accounts)
{
    if (accounts.isEmpty()) {
        return;
    }
    RelayAlert alert;
    alert.presentation = RelayAlert::Presentation::modal;
    if (accounts.size() == 1) {
        //: slack linkage removed
        alert.message = tr("Quillfen stopped showing comments from %1.").arg(accounts.first()->teamName());
        //: slack linkage removed
        alert.informativeText =
            tr("The Quillfen server no longer has this Slack workspace. Please log in with Slack again.");
    } else {
        QStringList names;
        for (const auto &account : accounts) {
            names.append(account->teamName());
        }
        //: slack linkage removed
        alert.message = tr("Quillfen stopped showing comments from %1 Slack workspaces.").arg(accounts.size());
        //: slack linkage removed
        alert.informativeText = tr("%1 — the Quillfen server no longer has these Slack workspaces. Please log in "
                                   "with Slack again.")
                                    .arg(names.join(QStringLiteral(", ")));
    }
    present(alert);
}

// Stays silent without accounts, since there is nobody to ask for a new log-in.
void RelaySessionReconciler::presentSessionGoneAlert()
{
    if (QuillfenSlackAccount::allAccounts(m_stores).isEmpty() || m_hasSaidTheSessionIsGone) {
        return;
    }
    // Set before present, so that a second call from within a nested event loop returns early.
    m_hasSaidTheSessionIsGone = true;
    //: terminal disconnect
    present({RelayAlert::Presentation::modal, tr("Quillfen stopped listening to Slack."),
             //: terminal disconnect
             tr("The Quillfen server no longer knows this Quillfen session. Please log in with Slack again.")});
}

// The single way out for alerts. The log line is written first, so it is there even while the
// presenter waits for the user.
void RelaySessionReconciler::present(const RelayAlert &alert)
{
    qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: telling the user: %1").arg(alert.message);
    if (m_alertPresenter) {
        m_alertPresenter(alert);
    }
}
