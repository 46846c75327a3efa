#include "SlackStatus.h"

#include "QuillfenSlackAccount.h"
#include "SlackAPIClient.h"
#include "SlackInfoCache.h"
#include "SlackUser.h"

#include <algorithm>
#include <cmath>

namespace {

// QDateTime counts milliseconds in a qint64; a time stamp beyond this is no moment at all.
constexpr double MaxTimestampSeconds = 9.0e15 / 1000.0;

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

SlackStatus::SlackStatus(const QString &text, const QString &ts, const std::optional<QString> &userId,
                         const QString &channelId, std::shared_ptr<QuillfenSlackAccount> account, NameMap userNames,
                         NameMap channelNames, NameMap userGroupNames)
    : m_account(std::move(account))
    , m_userId(userId)
    , m_userNames(std::move(userNames))
    , m_channelNames(std::move(channelNames))
    , m_userGroupNames(std::move(userGroupNames))
{
    setStatusID(statusIDFor(m_account->teamId(), channelId, ts));
    setCreatedAt(dateFromTimestamp(ts));
    setText(text);
    setUrl(permalinkFor(m_account->teamDomain(), channelId, ts));
    applyRendering();
}

QString SlackStatus::statusIDFor(const QString &teamId, const QString &channelId, const QString &ts)
{
    return QLatin1String(QuillfenSlackAccount::identifierPrefix) + teamId + QLatin1Char(':') + channelId +
           QLatin1Char(':') + ts;
}

QDateTime SlackStatus::dateFromTimestamp(const QString &ts)
{
    // toDouble() would skip white space at either end; a time stamp with any is not one.
    if (ts.isEmpty() || std::any_of(ts.cbegin(), ts.cend(), [](QChar c) { return c.isSpace(); })) {
        return {};
    }
    bool ok = false;
    const double seconds = ts.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || std::fabs(seconds) > MaxTimestampSeconds) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

QUrl SlackStatus::permalinkFor(const std::optional<QString> &teamDomain, const QString &channelId, const QString &ts)
{
    if (!teamDomain || teamDomain->isEmpty()) {
        return {};
    }
    QString digits = ts;
    digits.remove(QLatin1Char('.'));
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), isAsciiDigit)) {
        return {};
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(*teamDomain, QUrl::StrictMode);
    // The channel ID stays one path segment whatever it holds.
    url.setPath(QLatin1String("/archives/") + QString::fromLatin1(QUrl::toPercentEncoding(channelId)) +
                    QLatin1String("/p") + digits,
                QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    return url;
}

SlackInfoCache &SlackStatus::cache() const
{
    return SlackMessageText::cacheOrShared(m_account->stores().infoCache);
}

bool SlackStatus::hasAllNames() const
{
    const QString &teamId = m_account->teamId();
    SlackInfoCache &names = cache();
    return SlackMessageText::missingUserIds(text(), m_userId.value_or(QString()), teamId, m_userNames, &names)
               .isEmpty() &&
           SlackMessageText::missingChannelIds(text(), teamId, m_channelNames, &names).isEmpty() &&
           SlackMessageText::missingUserGroupIds(text(), teamId, m_userGroupNames, &names).isEmpty();
}

void SlackStatus::applyRendering()
{
    setAttributedText(SlackMessageText::renderAttributed(text(), m_account->teamId(), m_userNames, m_channelNames,
                                                         m_userGroupNames, &cache()));
    setUser(std::make_shared<SlackUser>(m_userId, *m_account, m_userNames));
}

void SlackStatus::resolveMissingNames(std::function<void()> completion, QObject *context)
{
    SlackAPIClient::run<bool>(
        [self = shared_from_this()] {
            const QuillfenSlackAccount &account = *self->m_account;
            const QString &teamId = account.teamId();
            SlackInfoCache &names = self->cache();
            // One after another: the channels and groups are looked up with what the earlier
            // steps have stored. Only the first few of each kind are asked for; the rest stay IDs.
            const QStringList users = SlackMessageText::missingUserIds(self->text(), self->m_userId.value_or(QString()),
                                                                       teamId, self->m_userNames, &names);
            if (!users.isEmpty()) {
                names.fetchUsers(users.mid(0, maxNameLookups), account);
            }
            const QStringList channels =
                SlackMessageText::missingChannelIds(self->text(), teamId, self->m_channelNames, &names);
            if (!channels.isEmpty()) {
                names.fetchChannels(channels.mid(0, maxNameLookups), account);
            }
            if (!SlackMessageText::missingUserGroupIds(self->text(), teamId, self->m_userGroupNames, &names)
                     .isEmpty()) {
                names.refreshUserGroups(account);
            }
            self->applyRendering();
            return true;
        },
        [completion = std::move(completion)](bool) {
            if (completion) {
                completion();
            }
        },
        context);
}
