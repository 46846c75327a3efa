// A text frame of a Mastodon-family streaming connection, read as the stream handle reads it: JSON,
// the status an event carries, the status record, then the status the rest of the program sees,
// with its content, content warning and author name rendered to rich text.

#include "FuzzSupport.h"
#include "Keychain.h"
#include "LXMastodonClient.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamHandle.h"
#include "ManualClock.h"
#include "MastodonStatus.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// The client a status acts through; nothing is ever sent. Built once, never destroyed.
LXMastodonClient *client = nullptr;

void checkRuns(const RichText &text)
{
    int covered = 0;
    for (const RichText::Run &run : text.runs()) {
        FUZZ_CHECK(run.start == covered && run.length > 0);
        covered += run.length;
    }
    FUZZ_CHECK(covered == text.length());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    static QTemporaryDir dir;
    static UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    static ManualClock clock;
    client = new LXMastodonClient(Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) {
        return 0;
    }
    // A WebSocket text message arrives as a QString; the handle parses its UTF-8 form.
    const QString message = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return 0;
    }
    const std::optional<QJsonObject> json =
        LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(document.object());
    if (!json) {
        return 0;
    }
    const auto record = std::make_shared<LXMastodonStatus>(*json, nullptr);
    const auto status = std::make_shared<MastodonStatus>(record, *client);

    checkRuns(status->attributedText());
    checkRuns(status->attributedSpoilerOrText());
    if (const std::shared_ptr<User> user = status->user()) {
        checkRuns(user->attributedScreenName());
    }
    // What scripts read over D-Bus.
    FUZZ_CHECK(status->textForScripting() == status->attributedText().string());
    status->rawTextForScripting();
    status->usernameForScripting();
    status->screenNameForScripting();
    return 0;
}
