#include "SlackOAuth.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

const QStringList SlackOAuth::BotScopes{
    QStringLiteral("channels:history"), QStringLiteral("channels:read"), QStringLiteral("groups:history"),
    QStringLiteral("groups:read"),      QStringLiteral("users:read"),
};

const QStringList SlackOAuth::UserScopes{
    QStringLiteral("channels:read"), QStringLiteral("groups:read"),     QStringLiteral("users:read"),
    QStringLiteral("emoji:read"),    QStringLiteral("usergroups:read"),
};

SlackOAuth::SlackOAuth(App app, const RelaySecrets &secrets, QObject *parent)
    : QObject(parent), m_app(std::move(app)), m_secrets(secrets), m_slackApi(m_app.apiUrl)
{}

QUrl SlackOAuth::authorizationUrl(const Start &start, const QDateTime &now) const
{
    const QJsonObject state{
        {QStringLiteral("s"), start.appSessionToken},
        {QStringLiteral("t"), start.team},
        {QStringLiteral("a"), start.userAgent},
        {QStringLiteral("e"), now.addSecs(std::chrono::seconds(StateLifetime).count()).toSecsSinceEpoch()},
    };
    const QByteArray sealed = m_secrets.seal(QJsonDocument(state).toJson(QJsonDocument::Compact));

    QUrl url = m_app.authorizeUrl;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_app.clientId);
    query.addQueryItem(QStringLiteral("scope"), BotScopes.join(QLatin1Char(',')));
    query.addQueryItem(QStringLiteral("user_scope"), UserScopes.join(QLatin1Char(',')));
    query.addQueryItem(QStringLiteral("redirect_uri"), m_app.redirectUrl.toString(QUrl::FullyEncoded));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(sealed.toBase64(QByteArray::Base64UrlEncoding |
                                                                                    QByteArray::OmitTrailingEquals)));
    if (!start.team.isEmpty()) {
        query.addQueryItem(QStringLiteral("team"), start.team);
    }
    url.setQuery(query);
    return url;
}

std::optional<SlackOAuth::Start> SlackOAuth::openState(const QString &state, const QDateTime &now) const
{
    const auto decoded = QByteArray::fromBase64Encoding(state.toLatin1(), QByteArray::Base64UrlEncoding |
                                                                              QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    const std::optional<QByteArray> plain = m_secrets.open(*decoded);
    if (!plain) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(*plain).object();
    if (now.toSecsSinceEpoch() > object.value(QLatin1String("e")).toInteger()) {
        return std::nullopt;
    }
    return Start{.appSessionToken = object.value(QLatin1String("s")).toString(),
                 .team = object.value(QLatin1String("t")).toString(),
                 .userAgent = object.value(QLatin1String("a")).toString()};
}

void SlackOAuth::exchange(const QString &code, std::function<void(const Grant &)> done)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("client_id"), m_app.clientId);
    form.addQueryItem(QStringLiteral("client_secret"), m_app.clientSecret);
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("redirect_uri"), m_app.redirectUrl.toString(QUrl::FullyEncoded));
    m_slackApi.call(
        QStringLiteral("oauth.v2.access"), QString(), form, [done = std::move(done)](const QJsonObject &answer) {
            Grant grant;
            if (!answer.value(QLatin1String("ok")).toBool()) {
                grant.error = answer.value(QLatin1String("error")).toString(QStringLiteral("unknown_error"));
            } else {
                const QJsonObject team = answer.value(QLatin1String("team")).toObject();
                const QJsonObject user = answer.value(QLatin1String("authed_user")).toObject();
                grant.teamId = team.value(QLatin1String("id")).toString();
                grant.teamName = team.value(QLatin1String("name")).toString();
                grant.botToken = answer.value(QLatin1String("access_token")).toString();
                grant.botUserId = answer.value(QLatin1String("bot_user_id")).toString();
                grant.userId = user.value(QLatin1String("id")).toString();
                grant.userToken = user.value(QLatin1String("access_token")).toString();
                if (grant.teamId.isEmpty() || grant.botToken.isEmpty() || grant.userId.isEmpty() ||
                    grant.userToken.isEmpty()) {
                    grant.error = QStringLiteral("incomplete_grant");
                }
            }
            done(grant);
        });
}
