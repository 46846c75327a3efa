#pragma once

#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

// The few Slack Web API methods the relay calls: with a workspace's bot token, the app-level token
// (Socket Mode) or the app's own credentials (the OAuth exchange). Every answer is the
// method's JSON object; a transport failure or an unreadable answer becomes {"ok": false, "error":
// "slack_unreachable" | "invalid_response"}, so callers read one shape.
class SlackWebApi : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const QJsonObject &answer)>;

    explicit SlackWebApi(QUrl apiUrl, QObject *parent = nullptr);

    // A POST of `arguments` as a form, with "Authorization: Bearer <token>" unless the token is
    // empty (oauth.v2.access identifies the app in its form instead).
    void call(const QString &method, const QString &token, const QUrlQuery &arguments, Done done);

    // The public and private channels the token's user is in, ID → name, through every page of
    // users.conversations; or the error that stopped it.
    void memberChannels(const QString &token,
                        std::function<void(const QMap<QString, QString> &channels, const QString &error)> done);

private:
    void memberChannelsPage(const QString &token, const QString &cursor, int page, QMap<QString, QString> found,
                            std::function<void(const QMap<QString, QString> &, const QString &)> done);

    const QUrl m_apiUrl;
    QNetworkAccessManager m_network;
};
