// A Slack Web API body, read as the program reads it: as the answer of every method it calls, and
// as a workspace cache file.

#include "FuzzSupport.h"
#include "SlackAPIClient.h"
#include "SlackInfoCache.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024) {
        return 0;
    }
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const SlackResult<QJsonObject> answer = SlackAPIClient::readAnswer(200, body);
    if (!answer.ok()) {
        FUZZ_CHECK(!answer.error().localizedDescription().isEmpty() || answer.error().kind() == SlackAPIError::json);
    } else {
        const QJsonObject &json = answer.value();
        if (const auto identity = SlackAPIClient::identityFrom(json)) {
            FUZZ_CHECK(!identity->teamName.isEmpty() || json.value(QStringLiteral("team")).isString());
        }
        if (const auto user = SlackAPIClient::userFrom(json)) {
            FUZZ_CHECK(!user->name.isEmpty() || user->id.isEmpty() ||
                       json.value(QStringLiteral("user"))[QStringLiteral("name")].isString());
        }
        if (const auto emoji = SlackAPIClient::emojiFrom(json)) {
            for (qsizetype i = 1; i < emoji->size(); ++i) {
                FUZZ_CHECK(emoji->at(i - 1).name < emoji->at(i).name);
            }
            for (const SlackCachedEmoji &e : *emoji) {
                FUZZ_CHECK(!e.url.isRelative());
            }
        }
        for (const SlackChannel &channel : SlackAPIClient::channelsFrom(json)) {
            FUZZ_CHECK(SlackChannel::fromJson(channel.toJson()) == channel);
        }
        SlackAPIClient::nextCursorFrom(json);
        SlackAPIClient::channelFrom(json);
        if (const auto groups = SlackAPIClient::userGroupsFrom(json)) {
            for (const SlackUserGroup &group : *groups) {
                FUZZ_CHECK(SlackUserGroup::fromJson(group.toJson()) == group);
            }
        }
    }

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        if (const auto snapshot = SlackInfoCache::Snapshot::fromJson(document.object())) {
            FUZZ_CHECK(snapshot->updatedAt.isValid());
        }
    }
    return 0;
}
