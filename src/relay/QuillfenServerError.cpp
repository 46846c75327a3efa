#include "QuillfenServerError.h"

#include "QuillfenWireRecords.h"

#include <QStringDecoder>

QuillfenServerError QuillfenServerError::makeSlackRefused(std::optional<QString> detail)
{
    QuillfenServerError error(slackRefused);
    error.m_detail = std::move(detail);
    return error;
}

QuillfenServerError QuillfenServerError::makeRefused(QString code)
{
    QuillfenServerError error(refused);
    error.m_code = std::move(code);
    return error;
}

QuillfenServerError QuillfenServerError::makeHttp(int status, QString body)
{
    QuillfenServerError error(http);
    error.m_status = status;
    error.m_body = std::move(body);
    return error;
}

QuillfenServerError QuillfenServerError::fromCode(const QString &code, const std::optional<QString> &detail)
{
    if (code == QLatin1String("workspace_not_found")) {
        return unknownWorkspace;
    }
    if (code == QLatin1String("not_linked")) {
        return notLinked;
    }
    if (code == QLatin1String("not_a_member")) {
        return notAMember;
    }
    if (code == QLatin1String("bot_not_in_channel")) {
        return botNotInChannel;
    }
    if (code == QLatin1String("slack_error")) {
        return makeSlackRefused(detail);
    }
    if (code == QLatin1String("upstream_error")) {
        return upstream;
    }
    return makeRefused(code);
}

QuillfenServerError QuillfenServerError::fromResponse(int status, const QByteArray &body)
{
    const std::optional<QJsonObject> json = quillfenJsonObject(body);
    const std::optional<QuillfenServerErrorBody> record =
        json ? QuillfenServerErrorBody::fromJson(*json) : std::nullopt;
    if (!record) {
        // Text that is not UTF-8 is shown as nothing rather than as replacement characters.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError()) {
            text.clear();
        }
        return makeHttp(status, text);
    }
    if (status == 401) {
        return unauthorized;
    }
    return fromCode(record->error, record->detail);
}

QString QuillfenServerError::localizedDescription() const
{
    switch (m_kind) {
    case slackRefused: {
        //: slack error
        const QString unknown = tr("unknown");
        //: slack error
        return tr("Slack refused the request: %1").arg(m_detail.value_or(unknown));
    }
    case refused:
        //: server error
        return tr("The Quillfen server refused the request: %1").arg(m_code);
    case http:
        //: server error
        return tr("The Quillfen server answered with %1: %2").arg(m_status).arg(m_body);
    case noSession:
        //: server error
        return tr("Please log in to Quillfen with Slack first.");
    case unauthorized:
        //: server error
        return tr("This Quillfen session is no longer valid, please log in again.");
    case unknownWorkspace:
        //: server error
        return tr("The Quillfen server does not know this Slack workspace.");
    case notLinked:
        //: server error
        return tr("This Slack workspace is not linked to this Quillfen session, please log in again.");
    case notAMember:
        //: server error
        return tr("You are not a member of this Slack channel, please join it in Slack first.");
    case botNotInChannel:
        //: server error
        return tr("Please invite the Quillfen bot to this channel first.");
    case upstream:
        //: server error
        return tr("The Quillfen server could not reach Slack, please try again later.");
    }
    return {};
}

QString QuillfenServerError::debugDescription() const
{
    switch (m_kind) {
    case slackRefused:
        return QStringLiteral("slackRefused");
    case refused:
        return QStringLiteral("refused(%1)").arg(m_code);
    case http:
        return QStringLiteral("http(%1)").arg(m_status);
    case noSession:
        return QStringLiteral("noSession");
    case unauthorized:
        return QStringLiteral("unauthorized");
    case unknownWorkspace:
        return QStringLiteral("unknownWorkspace");
    case notLinked:
        return QStringLiteral("notLinked");
    case notAMember:
        return QStringLiteral("notAMember");
    case botNotInChannel:
        return QStringLiteral("botNotInChannel");
    case upstream:
        return QStringLiteral("upstream");
    }
    return {};
}

QString QuillfenHTTPError::localizedDescription() const
{
    //: network error
    return tr("The server sent a response Quillfen could not read.");
}

QString RelayAPIError::localizedDescription() const
{
    if (const auto *server = serverError()) {
        return server->localizedDescription();
    }
    if (const auto *http = httpError()) {
        return http->localizedDescription();
    }
    return transportError()->localizedDescription();
}

QString RelayAPIError::debugDescription() const
{
    if (const auto *server = serverError()) {
        return server->debugDescription();
    }
    if (httpError() != nullptr) {
        return QStringLiteral("invalidResponse");
    }
    return transportError()->debugDescription();
}

QString RelayAPIError::logDescription() const
{
    if (const auto *server = serverError(); server != nullptr && server->kind() == QuillfenServerError::http) {
        return server->debugDescription();
    }
    return localizedDescription();
}
