#include "QuillfenChannelMembershipRejectionGroup.h"

#include <QHash>

namespace {

std::optional<QUrl> webURL(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace

QList<QuillfenChannelMembershipRejectionGroup>
QuillfenChannelMembershipRejectionGroup::makeGroups(const QList<QuillfenChannelMembershipRejection> &rejections)
{
    QStringList keys;
    QHash<QString, QList<const QuillfenChannelMembershipRejection *>> byKey;
    for (const QuillfenChannelMembershipRejection &rejection : rejections) {
        const QString key = rejection.error + QChar(0) + rejection.detail.value_or(QString());
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            keys.append(key);
            it = byKey.insert(key, {});
        }
        it->append(&rejection);
    }
    QList<QuillfenChannelMembershipRejectionGroup> groups;
    for (const QString &key : std::as_const(keys)) {
        const QList<const QuillfenChannelMembershipRejection *> &members = byKey[key];
        const QuillfenChannelMembershipRejection &first = *members.first();
        QuillfenChannelMembershipRejectionGroup group{
            first.error, QuillfenServerError::fromCode(first.error, first.detail), {}, std::nullopt};
        for (const QuillfenChannelMembershipRejection *rejection : members) {
            group.channelIds.append(rejection->channelId);
            if (!group.helpURL) {
                group.helpURL = webURL(rejection->helpUrl);
            }
        }
        groups.append(std::move(group));
    }
    return groups;
}
