#include "MisskeyStatus.h"
#include "AccountKindRegistry.h"
#include "FakeMisskeyServer.h"
#include "Keychain.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStatus.h"
#include "MisskeyAccountKind.h"
#include "MisskeyEmojiRenderer.h"
#include "MisskeyUser.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString host = QStringLiteral("https://mk.example");

// The sources of every inline image of `text`, in order.
QStringList imageSources(const RichText &text)
{
    QStringList sources;
    for (const RichText::Run &run : text.runs()) {
        if (run.attributes.attachment) {
            for (int i = 0; i < run.length; ++i) {
                sources << run.attributes.attachment->url.toString();
            }
        }
    }
    return sources;
}

QJsonObject user(const QString &id, const QJsonValue &name, const QJsonValue &userHost = QJsonValue::Null)
{
    return FakeMisskeyServer::userJson(id, QStringLiteral("u") + id, name, userHost);
}

QJsonObject emoji(const QString &name, const QString &url)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("url"), url}};
}

class MisskeyStatusTest : public ::testing::Test
{
protected:
    std::shared_ptr<LXMisskeyAccount> account(const QString &id = QStringLiteral("me"))
    {
        return std::make_shared<LXMisskeyAccount>(host, id, QStringLiteral("t"),
                                                  QVariantMap{{QStringLiteral("displayName"), QStringLiteral("@me")}},
                                                  LXMisskeyAccount::Stores{&Keychain::system(), &defaults});
    }
    std::shared_ptr<MisskeyStatus> adapt(const QJsonObject &note, const std::shared_ptr<LXMisskeyAccount> &through)
    {
        return std::make_shared<MisskeyStatus>(std::make_shared<LXMisskeyStatus>(note, through));
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST_F(MisskeyStatusTest, NotesWithMissingOrOddFieldsReadAsTheirDefaults)
{
    const auto me = account();
    const struct
    {
        const char *name;
        QJsonObject note;
        const char *text;
        const char *cw;
        bool hasUser;
        bool hasEmojis;
    } cases[] = {
        {"complete",
         {{QStringLiteral("id"), QStringLiteral("n1")},
          {QStringLiteral("text"), QStringLiteral("hello")},
          {QStringLiteral("cw"), QStringLiteral("spoiler")},
          {QStringLiteral("user"), user(QStringLiteral("1"), QStringLiteral("One"))},
          {QStringLiteral("emojis"), QJsonArray()}},
         "hello",
         "spoiler",
         true,
         true},
        {"null text and cw",
         {{QStringLiteral("id"), QStringLiteral("n2")},
          {QStringLiteral("text"), QJsonValue::Null},
          {QStringLiteral("cw"), QJsonValue::Null}},
         "",
         "",
         false,
         false},
        {"wrong types",
         {{QStringLiteral("id"), 5},
          {QStringLiteral("text"), 12},
          {QStringLiteral("user"), QStringLiteral("someone")},
          {QStringLiteral("emojis"), QJsonObject{{QStringLiteral("blob"), QStringLiteral("x")}}}},
         "",
         "",
         false,
         false},
        {"nothing at all", {}, "", "", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LXMisskeyStatus note(c.note, me);
        EXPECT_EQ(note.text(), QLatin1String(c.text));
        EXPECT_EQ(note.contentWarning(), QLatin1String(c.cw));
        EXPECT_EQ(note.user() != nullptr, c.hasUser);
        EXPECT_EQ(note.emojis().has_value(), c.hasEmojis);
        EXPECT_EQ(note.url(), QUrl(host + QStringLiteral("/notes/") + note.statusID()));
        const auto status = adapt(c.note, me);
        ASSERT_TRUE(status->user());
        EXPECT_EQ(status->user()->userID(), c.hasUser ? QStringLiteral("1") : QString());
        EXPECT_EQ(status->user()->screenName(), c.hasUser ? QStringLiteral("One") : QString());
        EXPECT_EQ(status->attributedText().string(), QLatin1String(c.text));
        EXPECT_FALSE(status->createdAt().isValid());
    }
}

TEST_F(MisskeyStatusTest, UsersReadNameHostAndPicture)
{
    const LXMisskeyUser named(user(QStringLiteral("7"), QStringLiteral("Seven"), QStringLiteral("far.example")),
                              nullptr);
    EXPECT_EQ(named.displayName(), QLatin1String("Seven"));
    EXPECT_EQ(named.host(), QStringLiteral("far.example"));
    EXPECT_EQ(named.profileImageURL(), QUrl(QStringLiteral("https://files.example/avatar/7.webp")));
    const LXMisskeyUser unnamed(user(QStringLiteral("8"), QJsonValue::Null), nullptr);
    EXPECT_EQ(unnamed.displayName(), QLatin1String("u8"));
    EXPECT_FALSE(unnamed.host());
    const MisskeyUser adapter(std::make_shared<LXMisskeyUser>(user(QStringLiteral("8"), QJsonValue::Null), nullptr));
    EXPECT_EQ(adapter.username(), QLatin1String("u8"));
    EXPECT_EQ(adapter.screenName(), QLatin1String("u8"));
    EXPECT_EQ(adapter.attributedScreenName().string(), QLatin1String("u8"));
    const MisskeyUser nobody(nullptr);
    EXPECT_TRUE(nobody.userID().isEmpty() && nobody.username().isEmpty() && nobody.screenName().isEmpty());
    EXPECT_TRUE(nobody.profileImageURL().isEmpty());
}

TEST_F(MisskeyStatusTest, PureRenotesShowTheRenotedNoteAndQuotesTheirOwnText)
{
    const auto me = account();
    const QJsonObject original = FakeMisskeyServer::noteJson(QStringLiteral("orig"), QStringLiteral("the original"),
                                                             user(QStringLiteral("2"), QStringLiteral("Author")));
    QJsonObject inner = FakeMisskeyServer::noteJson(QStringLiteral("r1"), QJsonValue::Null,
                                                    user(QStringLiteral("3"), QStringLiteral("Renoter")));
    inner.insert(QStringLiteral("renote"), original);
    QJsonObject outer = FakeMisskeyServer::noteJson(QStringLiteral("r2"), QString(),
                                                    user(QStringLiteral("4"), QStringLiteral("Again")));
    outer.insert(QStringLiteral("renote"), inner);
    const auto renote = adapt(outer, me);
    EXPECT_EQ(renote->statusID(), QLatin1String("orig"));
    EXPECT_EQ(renote->text(), QLatin1String("the original"));
    EXPECT_EQ(renote->user()->screenName(), QLatin1String("Author"));
    EXPECT_EQ(renote->misskeyStatus()->statusID(), QLatin1String("orig"));

    QJsonObject quote = FakeMisskeyServer::noteJson(QStringLiteral("q"), QStringLiteral("my comment"),
                                                    user(QStringLiteral("5"), QStringLiteral("Quoter")));
    quote.insert(QStringLiteral("renote"), original);
    const auto quoted = adapt(quote, me);
    EXPECT_EQ(quoted->statusID(), QLatin1String("q"));
    EXPECT_EQ(quoted->attributedText().string(), QLatin1String("my comment"));
    EXPECT_EQ(quoted->user()->screenName(), QLatin1String("Quoter"));

    // A deep chain of renotes is read without recursing once per level.
    QJsonObject deep = original;
    for (int i = 0; i < 2000; ++i) {
        QJsonObject wrapper{{QStringLiteral("id"), QString::number(i)}};
        wrapper.insert(QStringLiteral("renote"), deep);
        deep = wrapper;
    }
    EXPECT_EQ(adapt(deep, me)->statusID(), QLatin1String("orig"));
}

TEST_F(MisskeyStatusTest, TextAndNamesArePlainTextNeverMarkup)
{
    const auto me = account();
    QJsonObject note = FakeMisskeyServer::noteJson(
        QStringLiteral("x"), QStringLiteral("a <b>bold</b> & <img src=\"file:///etc/passwd\">\nsecond line"),
        user(QStringLiteral("1"), QStringLiteral("Bob <b>x</b>")));
    note.insert(QStringLiteral("cw"), QStringLiteral("<i>careful</i>"));
    const auto status = adapt(note, me);
    EXPECT_EQ(status->attributedText().string(),
              QLatin1String("a <b>bold</b> & <img src=\"file:///etc/passwd\"> second line"));
    EXPECT_TRUE(imageSources(status->attributedText()).isEmpty());
    EXPECT_EQ(status->attributedSpoilerOrText().string(), QLatin1String("<i>careful</i>"));
    EXPECT_EQ(status->user()->attributedScreenName().string(), QLatin1String("Bob <b>x</b>"));
    for (const RichText::Run &run : status->user()->attributedScreenName().runs()) {
        EXPECT_FALSE(run.attributes.font && run.attributes.font->bold());
    }
}

TEST_F(MisskeyStatusTest, EmojiCodesBecomeImagesFromTheListTheTableOrTheServerPaths)
{
    const auto me = account(QStringLiteral("emoji-me"));
    me->setEmojiDict(
        {{QStringLiteral("known"),
          LXMisskeyEmoji(QStringLiteral("known"), QUrl(QStringLiteral("https://cdn.example/known.png")))}});
    const QJsonObject local = user(QStringLiteral("1"), QStringLiteral("Local :known: :other:"));
    const QJsonObject remote =
        user(QStringLiteral("2"), QStringLiteral("Remote :known:"), QStringLiteral("far.example"));
    const auto render = [&](const QJsonObject &author, const QJsonValue &emojis, const QString &text) {
        QJsonObject note = FakeMisskeyServer::noteJson(QStringLiteral("e"), text, author);
        note.remove(QStringLiteral("emojis"));
        if (!emojis.isUndefined()) {
            note.insert(QStringLiteral("emojis"), emojis);
        }
        return adapt(note, me);
    };

    // Without a list: the table, then the server's paths, remote codes by their host.
    const auto plain = render(local, QJsonValue::Undefined, QStringLiteral("x :known: :blob: :cat@far.example: :no"));
    EXPECT_EQ(imageSources(plain->attributedText()),
              (QStringList{QStringLiteral("https://cdn.example/known.png"),
                           QStringLiteral("https://mk.example/emoji/blob.webp"),
                           QStringLiteral("https://mk.example/emoji/cat@far.example.webp")}));
    EXPECT_EQ(plain->attributedText().string().count(QChar(RichText::AttachmentCharacter)), 3);
    EXPECT_TRUE(plain->attributedText().string().endsWith(QLatin1String(" :no")));
    const auto fromRemote = render(remote, QJsonValue::Undefined, QStringLiteral(":blob:"));
    EXPECT_EQ(imageSources(fromRemote->attributedText()),
              QStringList{QStringLiteral("https://mk.example/emoji/blob@far.example.webp")});
    // Names carry no list; the table and the paths serve them.
    EXPECT_EQ(imageSources(plain->user()->attributedScreenName()),
              (QStringList{QStringLiteral("https://cdn.example/known.png"),
                           QStringLiteral("https://mk.example/emoji/other.webp")}));

    // With a list: only its emoji, letter case ignored, the first of a name winning.
    const QJsonArray list{emoji(QStringLiteral("Party"), QStringLiteral("https://cdn.example/party.gif")),
                          emoji(QStringLiteral("party"), QStringLiteral("https://cdn.example/second.gif")),
                          emoji(QStringLiteral("local"), QStringLiteral("file:///etc/passwd"))};
    const auto listed = render(local, list, QStringLiteral(":party: :PARTY: :blob: :local:"));
    EXPECT_EQ(imageSources(listed->attributedText()), (QStringList{QStringLiteral("https://cdn.example/party.gif"),
                                                                   QStringLiteral("https://cdn.example/party.gif")}));
    EXPECT_TRUE(listed->attributedText().string().endsWith(QLatin1String(":blob: :local:")));
    // An empty list keeps every code as text.
    const auto empty = render(local, QJsonArray(), QStringLiteral(":known: :blob:"));
    EXPECT_EQ(empty->attributedText().string(), QLatin1String(":known: :blob:"));
    // A table picture that is not on the web is not used; the server's path is.
    me->setEmojiDict({{QStringLiteral("known"),
                       LXMisskeyEmoji(QStringLiteral("known"), QUrl(QStringLiteral("file:///tmp/known.png")))}});
    EXPECT_EQ(imageSources(render(local, QJsonValue::Undefined, QStringLiteral(":known:"))->attributedText()),
              QStringList{QStringLiteral("https://mk.example/emoji/known.webp")});
}

// A remote author's codes are their server's emoji: the pictures the note or the author carry, then
// that emoji through our server; our own table, which may hold another emoji of the same name,
// only serves our own authors.
TEST_F(MisskeyStatusTest, RemoteAuthorsEmojiComeFromTheirServerNeverFromOurTable)
{
    const auto me = account(QStringLiteral("remote-emoji-me"));
    me->setEmojiDict(
        {{QStringLiteral("blob"),
          LXMisskeyEmoji(QStringLiteral("blob"), QUrl(QStringLiteral("https://mk.example/files/ours.png")))}});
    const QString far = QStringLiteral("https://far.example/files/blob.png");
    const QString farUser = QStringLiteral("https://far.example/files/name-blob.png");
    const QString third = QStringLiteral("https://third.example/files/blob.png");
    const auto pictures = [](std::initializer_list<std::pair<const char *, QString>> entries) {
        QJsonObject map;
        for (const auto &[code, url] : entries) {
            map.insert(QLatin1String(code), url);
        }
        return map;
    };
    const struct
    {
        const char *name;
        QJsonValue host; // the author's
        QJsonObject noteEmojis;
        QJsonObject userEmojis;
        QJsonObject reactionEmojis;
        const char *text;
        QStringList expected;
    } cases[] = {
        {"the note's picture", QStringLiteral("far.example"), pictures({{"blob", far}}), {}, {}, ":blob:", {far}},
        {"the note's over the author's",
         QStringLiteral("far.example"),
         pictures({{"blob", far}}),
         pictures({{"blob", farUser}}),
         {},
         ":blob:",
         {far}},
        {"the author's", QStringLiteral("far.example"), {}, pictures({{"blob", farUser}}), {}, ":blob:", {farUser}},
        {"a reaction's, spelt with the host",
         QStringLiteral("far.example"),
         {},
         {},
         pictures({{"blob@far.example", far}, {"blob@third.example", third}}),
         ":blob: :blob@third.example:",
         {far, third}},
        {"nothing carried: their emoji through our server",
         QStringLiteral("far.example"),
         {},
         {},
         {},
         ":blob:",
         {QStringLiteral("https://mk.example/emoji/blob@far.example.webp")}},
        {"a picture off the web is not used",
         QStringLiteral("far.example"),
         pictures({{"blob", QStringLiteral("file:///etc/passwd")}}),
         {},
         {},
         ":blob:",
         {QStringLiteral("https://mk.example/emoji/blob@far.example.webp")}},
        {"a code naming a third server",
         QStringLiteral("far.example"),
         {},
         {},
         {},
         ":cat@third.example:",
         {QStringLiteral("https://mk.example/emoji/cat@third.example.webp")}},
        {"our author: our table",
         QJsonValue::Null,
         {},
         {},
         {},
         ":blob: :blob@.:",
         {QStringLiteral("https://mk.example/files/ours.png"), QStringLiteral("https://mk.example/files/ours.png")}},
        {"our author, a picture carried", QJsonValue::Null, pictures({{"blob", far}}), {}, {}, ":blob:", {far}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject author = user(QStringLiteral("r1"), QStringLiteral("Remote"), c.host);
        author.insert(QStringLiteral("emojis"), c.userEmojis);
        QJsonObject note = FakeMisskeyServer::noteJson(QStringLiteral("r"), QLatin1String(c.text), author);
        note.insert(QStringLiteral("emojis"), c.noteEmojis);
        note.insert(QStringLiteral("reactionEmojis"), c.reactionEmojis);
        const auto status = adapt(note, me);
        EXPECT_EQ(imageSources(status->attributedText()), c.expected);
        EXPECT_EQ(status->attributedText().string().count(QChar(RichText::AttachmentCharacter)), c.expected.size());
    }

    // A remote author's name: the pictures sent with the user (an object, or an older server's
    // array), else their emoji through our server.
    const std::pair<QJsonValue, QString> names[] = {
        {pictures({{"blob", farUser}}), farUser},
        {QJsonArray{emoji(QStringLiteral("blob"), farUser)}, farUser},
        {QJsonObject(), QStringLiteral("https://mk.example/emoji/blob@far.example.webp")},
    };
    for (const auto &[emojis, expected] : names) {
        QJsonObject author = user(QStringLiteral("r2"), QStringLiteral("Name :blob:"), QStringLiteral("far.example"));
        author.insert(QStringLiteral("emojis"), emojis);
        const LXMisskeyUser named(author, me);
        EXPECT_EQ(imageSources(named.attributedScreenName()), QStringList{expected});
    }
}

TEST_F(MisskeyStatusTest, EmojiTablesAreKeptPerAccount)
{
    const auto first = account(QStringLiteral("same"));
    const auto other = std::make_shared<LXMisskeyAccount>(QStringLiteral("https://other.example"),
                                                          QStringLiteral("same"), QStringLiteral("t"), QVariantMap(),
                                                          LXMisskeyAccount::Stores{&Keychain::system(), &defaults});
    first->setEmojiDict(
        {{QStringLiteral("a"), LXMisskeyEmoji(QStringLiteral("a"), QUrl(QStringLiteral("https://x/a")))}});
    EXPECT_EQ(first->urlForEmoji(QStringLiteral("a"), std::nullopt), QUrl(QStringLiteral("https://x/a")));
    EXPECT_EQ(other->urlForEmoji(QStringLiteral("a"), std::nullopt),
              QUrl(QStringLiteral("https://other.example/emoji/a.webp")));
    EXPECT_EQ(first->urlForEmoji(QStringLiteral("b"), QStringLiteral("h.example")),
              QUrl(QStringLiteral("https://mk.example/emoji/b@h.example.webp")));
}

TEST_F(MisskeyStatusTest, NotesOfferNoActions)
{
    const auto status = adapt(FakeMisskeyServer::noteJson(QStringLiteral("1"), QStringLiteral("hi"),
                                                          user(QStringLiteral("1"), QStringLiteral("One"))),
                              account());
    EXPECT_FALSE(status->canReply());
    EXPECT_FALSE(status->canBookmark());
    EXPECT_FALSE(status->canFavourite());
    EXPECT_FALSE(status->canReblog());
    int called = 0;
    const Status::Completion count = [&](const std::optional<Error> &) { ++called; };
    status->replyToStatusWithText(QStringLiteral("x"), count);
    status->bookmarkStatusWithCompletionHandler(count);
    status->favouriteStatusWithCompletionHandler(count);
    status->reblogStatusWithCompletionHandler(count);
    EXPECT_EQ(called, 0);
    EXPECT_FALSE(status->favourited() || status->reblogged() || status->bookmarked());
}

TEST_F(MisskeyStatusTest, AuthorServerAndNoteAddressAreTheSameWhicheverAccountSawIt)
{
    const auto me = account();
    const auto local = adapt(FakeMisskeyServer::noteJson(QStringLiteral("n1"), QStringLiteral("here"),
                                                         user(QStringLiteral("2"), QStringLiteral("Local"))),
                             me);
    EXPECT_EQ(local->authorServer(), QStringLiteral("mk.example"));
    EXPECT_EQ(local->uri(), QLatin1String("https://mk.example/notes/n1"));

    QJsonObject note =
        FakeMisskeyServer::noteJson(QStringLiteral("n2"), QStringLiteral("from afar"),
                                    user(QStringLiteral("3"), QStringLiteral("Remote"), QStringLiteral("far.example")));
    note.insert(QStringLiteral("uri"), QStringLiteral("https://far.example/notes/abc"));
    const auto remote = adapt(note, me);
    EXPECT_EQ(remote->authorServer(), QStringLiteral("far.example"));
    EXPECT_EQ(remote->uri(), QLatin1String("https://far.example/notes/abc"));

    AccountKindRegistry registry;
    LXMisskeyClient client(Keychain::system(), defaults);
    MisskeyAccountKind::registerKind(registry, client, 1);
    const AccountKind *kind = registry.kind(QString::fromLatin1(LXMisskeyAccount::kindName));
    ASSERT_TRUE(kind != nullptr && kind->authorServer);
    EXPECT_EQ(kind->authorServer(*remote), QStringLiteral("far.example"));
    EXPECT_FALSE(kind->authorServer(Status()));
}
