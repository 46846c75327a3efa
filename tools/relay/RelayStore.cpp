#include "RelayStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

RelayStore::RelayStore(QString path) : m_path(std::move(path))
{
    load();
}

RelayStore::Session *RelayStore::session(const QString &token)
{
    if (token.isEmpty()) {
        return nullptr;
    }
    for (Session &session : m_sessions) {
        if (session.token == token) {
            return &session;
        }
    }
    return nullptr;
}

QList<RelayStore::Session *> RelayStore::sessions()
{
    QList<Session *> all;
    for (Session &session : m_sessions) {
        all << &session;
    }
    return all;
}

RelayStore::Session &RelayStore::createSession(const QString &token, const QString &userAgent)
{
    Session session;
    session.id = m_nextSessionId++;
    session.token = token;
    if (session.token.isEmpty()) {
        QByteArray random(24, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
        session.token = QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding));
    }
    session.userAgent = userAgent;
    m_sessions.append(session);
    save();
    return m_sessions.last();
}

bool RelayStore::removeSession(const QString &token)
{
    const auto removed = m_sessions.removeIf([&](const Session &session) { return session.token == token; });
    save();
    return removed > 0;
}

RelayStore::Linkage &RelayStore::addLinkage(Session &session, Linkage linkage)
{
    linkage.id = m_nextLinkageId++;
    session.linkages.append(std::move(linkage));
    save();
    return session.linkages.last();
}

RelayStore::Linkage *RelayStore::linkage(Session &session, qint64 id)
{
    for (Linkage &linkage : session.linkages) {
        if (linkage.id == id) {
            return &linkage;
        }
    }
    return nullptr;
}

QString RelayStore::channelName(const Linkage &linkage, const QString &channelId)
{
    return QStringLiteral("slack:%1:%2:%3").arg(linkage.id).arg(linkage.teamId, channelId);
}

void RelayStore::save() const
{
    if (m_path.isEmpty()) {
        return;
    }
    QJsonArray sessions;
    for (const Session &session : m_sessions) {
        QJsonArray linkages;
        for (const Linkage &linkage : session.linkages) {
            QJsonObject channels;
            for (auto it = linkage.channels.begin(); it != linkage.channels.end(); ++it) {
                channels.insert(it.key(), it.value());
            }
            linkages.append(QJsonObject{
                {QStringLiteral("id"), linkage.id},
                {QStringLiteral("team_id"), linkage.teamId},
                {QStringLiteral("team_name"), linkage.teamName},
                {QStringLiteral("slack_user_id"), linkage.slackUserId},
                {QStringLiteral("display_name"), linkage.displayName},
                {QStringLiteral("access_token"), linkage.accessToken},
                {QStringLiteral("channels"), channels},
                {QStringLiteral("memberships"), QJsonArray::fromStringList(linkage.memberships)},
            });
        }
        sessions.append(QJsonObject{
            {QStringLiteral("id"), session.id},
            {QStringLiteral("token"), session.token},
            {QStringLiteral("user_agent"), session.userAgent},
            {QStringLiteral("linkages"), linkages},
        });
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("quillfen-relay: cannot write %s", qPrintable(m_path));
        return;
    }
    // Holds session tokens: readable by the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("sessions"), sessions}}).toJson());
    file.commit();
}

void RelayStore::load()
{
    if (m_path.isEmpty()) {
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonArray sessions =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("sessions")).toArray();
    for (const QJsonValue &value : sessions) {
        const QJsonObject object = value.toObject();
        Session session;
        session.id = object.value(QStringLiteral("id")).toInteger();
        session.token = object.value(QStringLiteral("token")).toString();
        session.userAgent = object.value(QStringLiteral("user_agent")).toString();
        if (session.token.isEmpty()) {
            continue;
        }
        for (const QJsonValue &linkageValue : object.value(QStringLiteral("linkages")).toArray()) {
            const QJsonObject l = linkageValue.toObject();
            Linkage linkage;
            linkage.id = l.value(QStringLiteral("id")).toInteger();
            linkage.teamId = l.value(QStringLiteral("team_id")).toString();
            linkage.teamName = l.value(QStringLiteral("team_name")).toString();
            linkage.slackUserId = l.value(QStringLiteral("slack_user_id")).toString();
            linkage.displayName = l.value(QStringLiteral("display_name")).toString();
            linkage.accessToken = l.value(QStringLiteral("access_token")).toString();
            const QJsonObject channels = l.value(QStringLiteral("channels")).toObject();
            for (auto it = channels.begin(); it != channels.end(); ++it) {
                linkage.channels.insert(it.key(), it.value().toString());
            }
            for (const QJsonValue &membership : l.value(QStringLiteral("memberships")).toArray()) {
                linkage.memberships << membership.toString();
            }
            m_nextLinkageId = std::max(m_nextLinkageId, linkage.id + 1);
            session.linkages << linkage;
        }
        m_nextSessionId = std::max(m_nextSessionId, session.id + 1);
        m_sessions << session;
    }
}
