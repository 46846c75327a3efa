// A text frame of a Misskey streaming connection, read as the stream handle reads it: JSON, the
// channel message and its note, the note record (renotes included), then the status the rest of the
// program sees, with its text, content warning and author name rendered to rich text through the
// account's emoji rules.

#include "FuzzSupport.h"
#include "Keychain.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyStatus.h"
#include "LXMisskeyStreamHandle.h"
#include "MisskeyStatus.h"
#include "UserDefaults.h"

#include <QTemporaryDir>

#include <cstdint>

namespace {

// The account notes arrive through, with a small emoji table. Built once, never destroyed.
std::shared_ptr<LXMisskeyAccount> *account = nullptr;

void checkRuns(const RichText &text)
{
    int covered = 0;
    for (const RichText::Run &run : text.runs()) {
        FUZZ_CHECK(run.start == covered && run.length > 0);
        covered += run.length;
        // Only web pictures are ever inserted.
        if (run.attributes.attachment) {
            const QString scheme = run.attributes.attachment->url.scheme();
            FUZZ_CHECK(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
        }
    }
    FUZZ_CHECK(covered == text.length());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    static QTemporaryDir dir;
    static UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    account = new std::shared_ptr<LXMisskeyAccount>(std::make_shared<LXMisskeyAccount>(
        QStringLiteral("https://mk.example"), QStringLiteral("me"), QStringLiteral("token"), QVariantMap(),
        LXMisskeyAccount::Stores{&Keychain::system(), &defaults}));
    (*account)->setEmojiDict({{QStringLiteral("blob"),
                               LXMisskeyEmoji(QStringLiteral("blob"), QUrl(QStringLiteral("https://f.example/b.png")))},
                              {QStringLiteral("local"),
                               LXMisskeyEmoji(QStringLiteral("local"), QUrl(QStringLiteral("file:///etc/passwd")))}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) {
        return 0;
    }
    // A WebSocket text message arrives as a QString; the handle parses its UTF-8 form.
    const QString message = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const LXMisskeyStreamHandle::Parsed parsed = LXMisskeyStreamHandle::parseMessage(message);
    FUZZ_CHECK(!(parsed.note && parsed.error));
    if (!parsed.note) {
        return 0;
    }
    const auto record = std::make_shared<LXMisskeyStatus>(*parsed.note, *account);
    const auto status = std::make_shared<MisskeyStatus>(record);
    // What is shown never has text of its own left empty while a renote waits behind it.
    const auto shown = status->misskeyStatus();
    FUZZ_CHECK(!shown || !shown->text().isEmpty() || !shown->renote());

    checkRuns(status->attributedText());
    checkRuns(status->attributedSpoilerOrText());
    if (const std::shared_ptr<User> user = status->user()) {
        checkRuns(user->attributedScreenName());
    }
    FUZZ_CHECK(!status->canReply() && !status->canFavourite() && !status->canReblog() && !status->canBookmark());
    status->textForScripting();
    status->rawTextForScripting();
    status->usernameForScripting();
    status->screenNameForScripting();
    return 0;
}
