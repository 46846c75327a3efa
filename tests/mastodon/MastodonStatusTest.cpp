/*
 * Checks the path a Mastodon status takes from raw stream JSON to what the app displays. A frame
 * is read from a JSON data file or built in the test, the stream handle picks the status out of
 * it, LXMastodonStatus parses that into a record, and MastodonStatus adapts the record into rich
 * text, warnings, author and address. Tests of the record alone pass a null account, while adapter
 * tests also need the client that their test class builds afresh for each test. Most checks are
 * tables of input and expected result, so a new case is usually one more row. Filters are checked
 * twice: first the verdict a status yields, then whether the stream lets it through for a given
 * timeline.
 */
#include "MastodonStatus.h"
#include "AccountKindRegistry.h"
#include "LXMastodonAccount.h"
#include "LXMastodonOAuthResult.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamHandle.h"
#include "MastodonAccountKind.h"
#include "MastodonEmojiRenderer.h"
#include "MastodonTestSupport.h"
#include "MastodonUser.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A file
// that can't be opened is therefore recorded as a failure and the function still returns, with an
// empty object. Malformed JSON also gives an empty object, but no failure is recorded here.
QJsonObject fixture(const QString &name)
{
    // The macro must expand to a string literal, since it is joined to "/" by the compiler inside
    // QStringLiteral.
    QFile file(QStringLiteral(QUILLFEN_MASTODON_TEST_DATA_DIR "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The status a stream frame carries, parsed as the stream parses it; null when it carries none.
std::shared_ptr<LXMastodonStatus> statusOfFrame(const QJsonObject &frame)
{
    // Looking up the status and parsing it are separate steps: an event that carries no status
    // stops here and no record is built. The null second argument is the account, so nothing that
    // depends on the account's own server can be tested through this helper.
    const std::optional<QJsonObject> json = LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(frame);
    return json ? std::make_shared<LXMastodonStatus>(*json, nullptr) : nullptr;
}

// The URLs of the inline images of `text`, in order.
QStringList attachmentUrls(const RichText &text)
{
    // A run can cover several characters, and each image takes one character of the text. The URL
    // is therefore added once per character: a run of length 2 holding one attachment gives the
    // same URL twice, so the list length equals the number of images.
    QStringList urls;
    for (const RichText::Run &run : text.runs()) {
        if (run.attributes.attachment) {
            for (int i = 0; i < run.length; ++i) {
                urls << run.attributes.attachment->url.toString();
            }
        }
    }
    return urls;
}

const QString blobcat = QStringLiteral("https://files.example.social/emoji/blobcat.png");
const QString parrot = QStringLiteral("https://files.example.social/emoji/party_parrot.gif");
// Differs from the animated URL above so that a test can tell which of the two the renderer
// picked.
const QString parrotStatic = QStringLiteral("https://files.example.social/emoji/static/party_parrot.png");

// A client for the adapters to act through; these tests never send anything.
class MastodonStatusAdapterTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, and the order matters: the
    // defaults take their path from the directory, and the client is given the defaults and the
    // clock. Declared last, the client goes first, and the directory is removed after everything
    // that uses it.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    LXMastodonClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/")};
};

} // namespace

// One row of the stream table. Null pointers stand for "absent": wrapped in QLatin1String or
// passed to fromUtf8 they compare equal to an empty QString, so the test needs no branch for each
// missing field.
struct FrameCase
{
    const char *file;
    const char *statusID;    // nullptr: the frame yields no status
    const char *author;      // "acct" of the status's author
    const char *rebloggedBy; // "acct" of the reposting user, or nullptr
    const char *createdAt;   // ISO form in UTC, or nullptr when absent
    const char *text;
};

// Found by gtest through argument-dependent lookup, so it has to stay in the same namespace as
// FrameCase. Without it a failing case would be printed as raw bytes instead of its file name.
void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.file;
}

class StreamFrameTest : public ::testing::TestWithParam<FrameCase>
{};

// Runs once per row. A row whose status id is null expects no status, and its other columns are
// then not read.
TEST_P(StreamFrameTest, YieldsTheCarriedStatus)
{
    const FrameCase &c = GetParam();
    const std::shared_ptr<LXMastodonStatus> status = statusOfFrame(fixture(QString::fromLatin1(c.file)));
    if (c.statusID == nullptr) {
        EXPECT_FALSE(status);
        return;
    }
    // ASSERT, because the lines below dereference the pointer.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->statusID(), QLatin1String(c.statusID));
    // A missing author becomes an empty string here, which matches a null in the table;
    // missing-fields.json relies on this.
    EXPECT_EQ(status->user() ? status->user()->accountName() : QString(), QLatin1String(c.author));
    EXPECT_EQ(status->rebloggedByUser() ? status->rebloggedByUser()->accountName() : QString(),
              QLatin1String(c.rebloggedBy));
    // An invalid date prints as an empty string and so matches a null column, as for
    // bad-date.json. The "Z" in the expected text also checks that the time is held in UTC, not
    // merely that it is the same instant.
    EXPECT_EQ(status->createdAt().toString(Qt::ISODateWithMs), QLatin1String(c.createdAt));
    EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
}

// Each row pairs a data file with the status it should yield. For reblog.json the id, author and
// text are those of the reposted status, and the reposting user appears in the separate column.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, StreamFrameTest,
    ::testing::Values(
        FrameCase{"update.json", "1001", "alice@example.social", nullptr, "2024-05-01T10:15:30.123Z",
                  "<p>Hello :BlobCat: and :party_parrot: :unknown: <a href=\"https://example.org/x\">link</a></p>"},
        FrameCase{"notification-mention.json", "1002", "bob@example.social", nullptr, "2024-05-01T10:15:30.123Z",
                  "<p>@alice hi</p>"},
        FrameCase{"notification-favourite.json", nullptr, nullptr, nullptr, nullptr, nullptr},
        FrameCase{"conversation.json", "1004", "bob@example.social", nullptr, "2024-05-01T10:15:30.123Z",
                  "<p>direct words</p>"},
        FrameCase{"delete.json", nullptr, nullptr, nullptr, nullptr, nullptr}, // payload is a bare id
        FrameCase{"unknown-event.json", nullptr, nullptr, nullptr, nullptr, nullptr},
        FrameCase{"reblog.json", "1006", "alice@example.social", "bob@example.social", "2024-05-01T10:15:30.123Z",
                  "<p>original words</p>"},
        FrameCase{"missing-fields.json", "1007", nullptr, nullptr, nullptr, nullptr},
        FrameCase{"bad-date.json", "1008", "bob@example.social", nullptr, nullptr, "<p>when?</p>"},
        FrameCase{"filtered.json", "1009", "bob@example.social", nullptr, "2024-05-01T10:15:30.123Z",
                  "<p>the match last night</p>"}),
    [](const ::testing::TestParamInfo<FrameCase> &info) {
        // gtest accepts only letters, digits and underscores in a parameter name, and names must
        // be unique. "notification-mention.json" is cut at the dot and becomes
        // "notification_mention". Two rows for the same file, or files differing only in "-" and
        // "_", would clash.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The outer status of a repost is a wrapper, so flags, emoji and link must be read from the status
// inside it. The link ending in 1006 belongs to alice, the original author, not to bob, who
// reposted.
TEST(LXMastodonStatusTest, RepostTakesFlagsAndEmojiOfTheRepostedStatus)
{
    const auto status = statusOfFrame(fixture(QStringLiteral("reblog.json")));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->favourited());
    EXPECT_TRUE(status->bookmarked());
    EXPECT_FALSE(status->reblogged());
    ASSERT_EQ(status->emojis().size(), 1);
    EXPECT_EQ(status->emojis().at(0).shortcode(), QLatin1String("blobcat"));
    EXPECT_EQ(status->url().toString(), QLatin1String("https://example.social/@alice/1006"));
}

// A sparse status must still give a record, with each gap showing as null, invalid, empty or false
// instead of rejecting the whole status.
TEST_F(MastodonStatusAdapterTest, MissingFieldsStayEmptyOrFalse)
{
    const auto status = statusOfFrame(fixture(QStringLiteral("missing-fields.json")));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->user());
    EXPECT_FALSE(status->rebloggedByUser());
    EXPECT_FALSE(status->url().isValid());
    EXPECT_TRUE(status->spoiler().isEmpty());
    // One check for three flags: it fails if even one of them is true.
    EXPECT_FALSE(status->favourited() || status->bookmarked() || status->reblogged());
    EXPECT_TRUE(status->emojis().isEmpty());

    // The adapter copes too: no author, empty rich text.
    const auto adapter = std::make_shared<MastodonStatus>(status, client);
    EXPECT_FALSE(adapter->user());
    EXPECT_TRUE(adapter->attributedText().isEmpty());
}

// A date needs a full date, a time and a zone to be accepted. An offset is converted to UTC:
// 12:15:30+02:00 becomes 10:15:30.000Z. A time without a zone is refused instead of being read as
// local time, which would make the result depend on the machine.
TEST(LXMastodonStatusTest, DatesFollowTheInternetForm)
{
    const struct
    {
        const char *text;
        // Milliseconds are written even when the input has none, hence ".000" in the first row.
        const char *expected; // UTC, or nullptr for an invalid date
    } cases[] = {
        {"2024-05-01T10:15:30Z", "2024-05-01T10:15:30.000Z"},
        {"2024-05-01T10:15:30.901Z", "2024-05-01T10:15:30.901Z"}, // what Mastodon sends
        {"2024-05-01T12:15:30+02:00", "2024-05-01T10:15:30.000Z"},
        {"2024-05-01", nullptr},
        {"2024-05-01T10:15:30", nullptr}, // no zone
        {"yesterday", nullptr},
        {"2024-13-01T10:15:30Z", nullptr},
        {"", nullptr},
    };
    // An invalid date formats to an empty string, which equals the null expected value. The input
    // text is printed on failure because the rows have no names.
    for (const auto &c : cases) {
        EXPECT_EQ(LXMastodonStatus::parseDate(QString::fromLatin1(c.text)).toString(Qt::ISODateWithMs),
                  QLatin1String(c.expected))
            << c.text;
    }
}

TEST(MastodonEmojiRendererTest, ReplacesKnownShortCodesWithTheAnimatedImage)
{
    // The third argument is the animated URL and the one expected in the output; the second is the
    // still image. "BLOBCAT" matches "blobcat" without regard to case but has another picture, so
    // a cat in the result proves that the first entry wins.
    const QList<LXMastodonEmoji> emojis{
        LXMastodonEmoji(QStringLiteral("blobcat"), QUrl(blobcat), QUrl(blobcat)),
        LXMastodonEmoji(QStringLiteral("party_parrot"), QUrl(parrotStatic), QUrl(parrot)),
        LXMastodonEmoji(QStringLiteral("BLOBCAT"), QUrl(parrot), QUrl(parrot)),                       // later duplicate
        LXMastodonEmoji(QStringLiteral("local"), QUrl(), QUrl(QStringLiteral("file:///etc/passwd"))), // not web
    };
    const QString cat = QStringLiteral("<img src=\"%1\">").arg(blobcat);
    const QString bird = QStringLiteral("<img src=\"%1\">").arg(parrot);
    // Colons are the hard part. In "::blobcat:::" one colon on each side belongs to the code, so
    // one is left before the image and two after it. In ":BlobCat::party_parrot:" each of the
    // middle colons closes or opens its own code. Codes that are unknown, contain a space, lack
    // the closing colon or point to a non-web URL stay as typed.
    const struct
    {
        QString html;
        QString expected;
    } cases[] = {
        {QStringLiteral("a :blobcat: b"), QStringLiteral("a ") + cat + QStringLiteral(" b")},
        {QStringLiteral(":BlobCat::party_parrot:"), cat + bird},
        {QStringLiteral("::blobcat:::"), QStringLiteral(":") + cat + QStringLiteral("::")},
        {QStringLiteral(":nothing: :blob cat: :local:"), QStringLiteral(":nothing: :blob cat: :local:")},
        {QStringLiteral("10:30 :party_parrot"), QStringLiteral("10:30 :party_parrot")},
        {QStringLiteral("no codes"), QStringLiteral("no codes")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MastodonEmojiRenderer::htmlWithEmojisReplaced(c.html, emojis), c.expected) << c.html.toStdString();
    }
}

// Two kinds of input must not be mixed up. Post content is HTML and is interpreted, so its tags
// vanish and its links work; content warnings and display names are plain text, so "<i>" must
// appear as typed. Emoji are replaced in both.
TEST_F(MastodonStatusAdapterTest, RendersContentAsHtmlAndPlainFieldsEscaped)
{
    const auto record = statusOfFrame(fixture(QStringLiteral("update.json")));
    ASSERT_TRUE(record);
    const auto status = std::make_shared<MastodonStatus>(record, client);

    // Content: server HTML, emoji case-insensitively as images (animated URL), unknown code as text.
    const RichText text = status->attributedText();
    // Each inline image occupies one placeholder character in the string, so expected texts put
    // this where a picture should be. Which picture it is has to be checked separately through the
    // URLs.
    const QString obj(RichText::AttachmentCharacter);
    EXPECT_EQ(text.string(),
              QStringLiteral("Hello ") + obj + QStringLiteral(" and ") + obj + QStringLiteral(" :unknown: link"));
    EXPECT_EQ(attachmentUrls(text), (QStringList{blobcat, parrot}));
    // The last character lies within the word "link", so its attributes must carry the target of
    // the anchor.
    EXPECT_EQ(text.attributesAt(text.length() - 1).link, QUrl(QStringLiteral("https://example.org/x")));

    // Content warning and display name are plain text: their markup shows literally.
    ASSERT_TRUE(status->attributedSpoilerText());
    EXPECT_EQ(status->attributedSpoilerText()->string(), QStringLiteral("CW <i>spoiler</i> ") + obj);
    EXPECT_EQ(attachmentUrls(*status->attributedSpoilerText()), QStringList{blobcat});
    // The plain accessor keeps the short code as text, while the attributed form above has turned
    // it into an image.
    EXPECT_EQ(status->spoilerText(), QStringLiteral("CW <i>spoiler</i> :blobcat:"));

    // The cast reaches the Mastodon-specific rich display name, and the ASSERT after it stops the
    // test if the author is of another type.
    const auto user = std::dynamic_pointer_cast<MastodonUser>(status->user());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->attributedScreenName().string(), QStringLiteral("Alice <b>Bold</b> ") + obj);
    EXPECT_EQ(attachmentUrls(user->attributedScreenName()), QStringList{blobcat});
    EXPECT_EQ(user->username(), QLatin1String("alice@example.social"));
    EXPECT_EQ(user->screenName(), QLatin1String("Alice <b>Bold</b> :blobcat:"));
    EXPECT_EQ(user->userID(), QLatin1String("101"));
    EXPECT_EQ(user->profileImageURL(), QUrl(QStringLiteral("https://files.example.social/avatars/alice.png")));

    EXPECT_EQ(status->statusID(), QLatin1String("1001"));
    EXPECT_TRUE(status->favourited());
    EXPECT_FALSE(status->bookmarked());
    EXPECT_EQ(status->createdAt(), record->createdAt());
    EXPECT_EQ(status->url(), QUrl(QStringLiteral("https://example.social/@alice/1001")));
    EXPECT_TRUE(status->canReply() && status->canBookmark() && status->canFavourite() && status->canReblog());
}

namespace {

// A FilterResult as the server sends it in a status's "filtered".
QJsonObject filterResult(const QString &title, const QJsonValue &action, const QJsonArray &contexts = {})
{
    QJsonObject filter{{QStringLiteral("id"), QStringLiteral("1")},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("context"), contexts},
                       {QStringLiteral("expires_at"), QJsonValue::Null}};
    if (!action.isUndefined()) {
        filter.insert(QStringLiteral("filter_action"), action);
    }
    return {{QStringLiteral("filter"), filter},
            {QStringLiteral("keyword_matches"), QJsonArray{QStringLiteral("word")}},
            {QStringLiteral("status_matches"), QJsonValue::Null}};
}

// The status has a warning of its own, so a test can see whether the filter's warning replaced it
// or the author's was kept.
QJsonObject statusFiltered(const QJsonArray &filtered)
{
    return {{QStringLiteral("id"), QStringLiteral("5")},
            {QStringLiteral("content"), QStringLiteral("<p>words</p>")},
            {QStringLiteral("spoiler_text"), QStringLiteral("author's warning")},
            {QStringLiteral("filtered"), filtered}};
}

} // namespace

// What each filter action does to the status the rain gets; the text itself is never touched.
TEST_F(MastodonStatusAdapterTest, FiltersThatWarnBecomeItsContentWarning)
{
    using Action = LXMastodonStatus::FilterAction;
    const QJsonValue none = QJsonValue(QJsonValue::Undefined);
    const QJsonObject warn = filterResult(QStringLiteral("Politics"), QStringLiteral("warn"));
    // Any action other than "hide" or "blur" in these rows counts as a warning, including an
    // unknown or absent one. With hide present the verdict is Hide and the author's warning stays,
    // even though a warn filter also matched. Repeated titles are merged: Politics, Sport,
    // Politics gives "Filtered: Politics, <b>Sport</b>". For a repost, the filters of the status
    // inside it count.
    const struct
    {
        const char *name;
        QJsonObject json;
        Action action;
        QString contentWarning;
    } cases[] = {
        {"no filter", statusFiltered({}), Action::None, QStringLiteral("author's warning")},
        {"warn", statusFiltered({warn}), Action::Warn, QStringLiteral("Filtered: Politics")},
        {"an action this client does not know",
         statusFiltered({filterResult(QStringLiteral("Politics"), QStringLiteral("mute"))}), Action::Warn,
         QStringLiteral("Filtered: Politics")},
        {"no action given", statusFiltered({filterResult(QStringLiteral("Politics"), none)}), Action::Warn,
         QStringLiteral("Filtered: Politics")},
        {"blur, for media the rain never shows",
         statusFiltered({filterResult(QStringLiteral("Pics"), QStringLiteral("blur"))}), Action::None,
         QStringLiteral("author's warning")},
        {"hide wins over warn", statusFiltered({warn, filterResult(QStringLiteral("Gone"), QStringLiteral("hide"))}),
         Action::Hide, QStringLiteral("author's warning")},
        {"several, each named once",
         statusFiltered({warn, filterResult(QStringLiteral("<b>Sport</b>"), QStringLiteral("warn")), warn}),
         Action::Warn, QStringLiteral("Filtered: Politics, <b>Sport</b>")},
        {"a filter without a title", statusFiltered({filterResult(QString(), QStringLiteral("warn"))}), Action::Warn,
         QStringLiteral("Filtered")},
        {"a result without its filter",
         statusFiltered({QJsonObject{{QStringLiteral("keyword_matches"), QJsonArray{}}}}), Action::None,
         QStringLiteral("author's warning")},
        {"a repost of a filtered status",
         QJsonObject{{QStringLiteral("id"), QStringLiteral("6")}, {QStringLiteral("reblog"), statusFiltered({warn})}},
         Action::Warn, QStringLiteral("Filtered: Politics")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly from JSON, without the stream, which would have dropped a status with a
        // hide filter before its verdict could be looked at.
        const auto record = std::make_shared<LXMastodonStatus>(c.json, nullptr);
        EXPECT_EQ(record->filterVerdict().action, c.action);
        const auto status = std::make_shared<MastodonStatus>(record, client);
        // The warning text comes from the adapter, while the verdict above comes from the record,
        // so a mismatch shows which of the two layers is wrong.
        EXPECT_EQ(status->spoilerText(), c.contentWarning);
        // Filter titles are the user's plain words: their markup shows literally.
        EXPECT_EQ(status->attributedSpoilerOrText().string(), c.contentWarning);
        EXPECT_EQ(status->attributedText().string(), QStringLiteral("words"));
    }
}

// A filter acts only where the user asked for it: in the contexts it names, found from the event
// and the account's timeline. The stream drops what one hides.
TEST(LXMastodonStreamFilterTest, AFilterActsOnlyInTheContextsItNames)
{
    using Action = LXMastodonStatus::FilterAction;
    // Builds a frame whose nesting depends on the event: an update's payload is the status itself,
    // a notification holds it under "status" and a conversation under "last_status".
    const auto frame = [](const QString &event, const QJsonArray &contexts, const QString &action) {
        const QJsonObject status = statusFiltered({filterResult(QStringLiteral("F"), action, contexts)});
        QJsonObject payload = status;
        if (event == QLatin1String("notification")) {
            payload = {{QStringLiteral("type"), QStringLiteral("mention")}, {QStringLiteral("status"), status}};
        } else if (event == QLatin1String("conversation")) {
            payload = {{QStringLiteral("last_status"), status}};
        }
        // The payload is a string containing JSON, not a nested object, so it is serialised first
        // and then stored as text.
        return QJsonObject{
            {QStringLiteral("event"), event},
            {QStringLiteral("payload"), QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))}};
    };
    const QJsonArray home{QStringLiteral("home")};
    const QJsonArray notifications{QStringLiteral("notifications")};
    const QJsonArray publicTimelines{QStringLiteral("public")};
    // The event can outweigh the timeline. On source 5 an update obeys home filters, but a mention
    // arriving on that same source obeys notifications filters and ignores home ones. A filter
    // that names no context applies here as well.
    const struct
    {
        const char *name;
        QString event;
        unsigned source;
        QJsonArray contexts;
        QString action;
        // Two outcomes are easy to confuse: no value means the status was dropped, while
        // Action::None means it was shown and the filter had no effect.
        std::optional<Action> shownWith; // nothing: hidden
    } cases[] = {
        {"home timeline, home filter", QStringLiteral("update"), 5, home, QStringLiteral("hide"), std::nullopt},
        {"home timeline, notifications filter", QStringLiteral("update"), 5, notifications, QStringLiteral("hide"),
         Action::None},
        {"list, home filter", QStringLiteral("update"), 7, home, QStringLiteral("hide"), std::nullopt},
        {"local timeline, public filter", QStringLiteral("update"), 1, publicTimelines, QStringLiteral("hide"),
         std::nullopt},
        {"hashtag, home filter", QStringLiteral("update"), 3, home, QStringLiteral("hide"), Action::None},
        {"mention on the home stream, notifications filter", QStringLiteral("notification"), 5, notifications,
         QStringLiteral("hide"), std::nullopt},
        {"mention on the home stream, home filter", QStringLiteral("notification"), 5, home, QStringLiteral("hide"),
         Action::None},
        {"direct messages, thread filter", QStringLiteral("conversation"), 8, QJsonArray{QStringLiteral("thread")},
         QStringLiteral("hide"), std::nullopt},
        {"a filter naming no context", QStringLiteral("update"), 5, QJsonArray{}, QStringLiteral("hide"), std::nullopt},
        {"a warning elsewhere", QStringLiteral("update"), 5, publicTimelines, QStringLiteral("warn"), Action::None},
        {"a warning here", QStringLiteral("update"), 0, publicTimelines, QStringLiteral("warn"), Action::Warn},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the timeline number as well as the frame, since the frame alone doesn't say which
        // contexts apply.
        const std::optional<QJsonObject> shown =
            LXMastodonStreamHandle::statusToShowFromStreamEvent(frame(c.event, c.contexts, c.action), c.source);
        // ASSERT, because the expected value is dereferenced below and may be read only when both
        // sides agree that there is one.
        ASSERT_EQ(shown.has_value(), c.shownWith.has_value());
        if (shown) {
            // The record is parsed from the returned JSON without being told the source, so that
            // JSON must already reflect which filters apply. A hide filter meant for another
            // context therefore has to read as None here.
            EXPECT_EQ(LXMastodonStatus(*shown, nullptr).filterVerdict().action, *c.shownWith);
        }
    }
    // The fixture's warning applies on the home timeline, its hiding filter only to notifications.
    const std::optional<QJsonObject> shown =
        LXMastodonStreamHandle::statusToShowFromStreamEvent(fixture(QStringLiteral("filtered.json")), 5);
    ASSERT_TRUE(shown);
    // Titles are kept raw at this stage, markup included; showing them literally is left to the
    // adapter.
    EXPECT_EQ(LXMastodonStatus(*shown, nullptr).filterVerdict().warningTitles,
              QStringList{QStringLiteral("Spoilers <b>!</b>")});
}

// A local author's "acct" has no server part, so the server must come from the account that saw
// the post. A remote one names its server itself.
TEST_F(MastodonStatusAdapterTest, AuthorServerAndPostAddressAreTheSameWhicheverAccountSawIt)
{
    const auto app = std::make_shared<LXMastodonApp>(QStringLiteral("https://home.example"), QString(), QString());
    // The account gets no keychain or defaults, only the test clock.
    const auto account = std::make_shared<LXMastodonAccount>(
        app, QStringLiteral("1"), QString(), QString(), LXMastodonOAuthResult(),
        LXMastodonAccount::Stores{.keychain = nullptr, .defaults = nullptr, .clock = &clock});
    const auto statusBy = [&](const QString &acct) {
        const QJsonObject json{
            {QStringLiteral("id"), QStringLiteral("5")},
            {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), QStringLiteral("9")},
                                                    {QStringLiteral("username"), acct.section(QLatin1Char('@'), 0, 0)},
                                                    {QStringLiteral("acct"), acct}}},
        };
        return std::make_shared<MastodonStatus>(std::make_shared<LXMastodonStatus>(json, account), client);
    };
    EXPECT_EQ(statusBy(QStringLiteral("alice"))->authorServer(), QStringLiteral("home.example"));
    EXPECT_EQ(statusBy(QStringLiteral("bob@far.example"))->authorServer(), QStringLiteral("far.example"));

    // The seam answers for Mastodon-family statuses only.
    AccountKindRegistry registry;
    // The kind has to be registered before it can be looked up by name.
    MastodonAccountKind::registerKind(registry, client, 0);
    const AccountKind *kind = registry.kind(QString::fromLatin1(LXMastodonAccount::kindName));
    // Both the entry and its function are checked, since the lines below call through them.
    ASSERT_TRUE(kind != nullptr && kind->authorServer);
    EXPECT_EQ(kind->authorServer(*statusBy(QStringLiteral("bob@far.example"))), QStringLiteral("far.example"));
    // A plain Status is no Mastodon status, so the function must return an empty result instead of
    // assuming the type.
    EXPECT_FALSE(kind->authorServer(Status()));

    // A repost is the reposted post: its address, not the repost's.
    const auto repost = std::make_shared<MastodonStatus>(statusOfFrame(fixture(QStringLiteral("reblog.json"))), client);
    // Both alice's name and the id 1006 in this address belong to the original post, so a post and
    // its reposts share one address.
    EXPECT_EQ(repost->uri(), QLatin1String("https://example.social/users/alice/statuses/1006"));
    // Without "uri" the post's page stands in.
    const auto missing =
        std::make_shared<MastodonStatus>(statusOfFrame(fixture(QStringLiteral("update.json"))), client);
    // Compared with the adapter's own link, so the check holds whatever page address the data file
    // contains.
    EXPECT_EQ(missing->uri(), missing->url().toString());
}
