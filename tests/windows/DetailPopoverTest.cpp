#include "ComposeStatusViewController.h"
#include "DummyStatus.h"
#include "ImageStore.h"
#include "LXAnimatedTextField.h"
#include "LXMastodonStatus.h"
#include "MastodonStatus.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "Popover.h"
#include "RainDropDetailPopovers.h"
#include "RainDropDetailViewController.h"
#include "SettingsEnvironment.h"
#include "WebImageView.h"

#include "../mastodon/MastodonTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The statuses of these tests: Mastodon ones on the fake server (or detached, when nothing is sent),
// and a plain one as services without actions give.
QJsonObject statusJson(const QString &id, const QJsonObject &flags = {}, const QString &url = {})
{
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("content"),
         QStringLiteral("<p>A post long enough to wrap in the popover: the quick brown fox jumps over the lazy "
                        "dog, twice, and then it rests for a while in the shade.</p>")},
        {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), QStringLiteral("101")},
                                                {QStringLiteral("username"), QStringLiteral("alice")},
                                                {QStringLiteral("acct"), QStringLiteral("alice")},
                                                {QStringLiteral("display_name"), QStringLiteral("Alice <b>A.</b>")}}},
    };
    if (!url.isEmpty()) {
        json.insert(QStringLiteral("url"), url);
    }
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        json.insert(it.key(), it.value());
    }
    return json;
}

std::shared_ptr<Status> plainStatus(const QString &text, const QUrl &url = {})
{
    auto status = std::make_shared<Status>();
    status->setStatusID(QStringLiteral("plain-") + text);
    status->setText(text);
    status->setUrl(url);
    auto user = std::make_shared<User>();
    user->setUsername(QStringLiteral("bob"));
    user->setScreenName(QStringLiteral("Bob"));
    status->setUser(user);
    return status;
}

QImage solid(const QColor &color, const QSize &size = QSize(20, 20))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A fake server with a signed-in account, the real keyring, settings of the test's own and a
// manual clock shared by the client and the views.
class DetailTest : public MastodonFixture
{
protected:
    void SetUp() override
    {
        MastodonFixture::SetUp();
        account = signIn();
        ASSERT_TRUE(account);
    }

    std::shared_ptr<MastodonStatus> mastodonStatus(const QJsonObject &json)
    {
        return std::make_shared<MastodonStatus>(std::make_shared<LXMastodonStatus>(json, account), client);
    }

    // The detail view in its popover, on the screen as a drop would show it.
    RainDropDetailViewController *open(const std::shared_ptr<Status> &status)
    {
        auto *detail = new RainDropDetailViewController(status, env.settings, images, clock);
        popover = std::make_unique<Popover>();
        popover->setContentWidget(detail);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        popover->showRelativeToRect(QRect(screen.center().x() - 50, screen.bottom() - 100, 100, 20),
                                    Popover::Edge::Top);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        return detail;
    }

    std::shared_ptr<LXMastodonAccount> account;
    SettingsEnvironment env;
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("images"))};
    std::unique_ptr<Popover> popover;
};

struct ButtonsCase
{
    const char *name;
    enum Kind
    {
        Plain,
        Notice,
        Mastodon
    } kind;
    QJsonObject flags;
    const char *url;
    // Expected per button (reply, bookmark, favourite, repost): nullptr = hidden, else the title;
    // a leading '-' means disabled.
    const char *reply;
    const char *bookmark;
    const char *favourite;
    const char *repost;
    bool openInBrowser;
};

void PrintTo(const ButtonsCase &c, std::ostream *os)
{
    *os << c.name;
}

class ButtonsTest : public DetailTest, public ::testing::WithParamInterface<ButtonsCase>
{};

void expectButton(const QPushButton *button, const char *expected, const char *which)
{
    if (expected == nullptr) {
        EXPECT_TRUE(button->isHidden()) << which;
        return;
    }
    const bool disabled = expected[0] == '-';
    EXPECT_FALSE(button->isHidden()) << which;
    EXPECT_EQ(button->isEnabled(), !disabled) << which;
    EXPECT_EQ(button->text(), QString::fromUtf8(disabled ? expected + 1 : expected)) << which;
}

TEST_P(ButtonsTest, FollowCapabilitiesAndFlags)
{
    const ButtonsCase &c = GetParam();
    std::shared_ptr<Status> status;
    switch (c.kind) {
    case ButtonsCase::Plain:
        status = plainStatus(QStringLiteral("plain"), QUrl(QString::fromUtf8(c.url)));
        break;
    case ButtonsCase::Notice:
        status = std::make_shared<DummyStatus>(QStringLiteral("Connecting to example.social"));
        break;
    case ButtonsCase::Mastodon:
        status = mastodonStatus(statusJson(QStringLiteral("5"), c.flags, QString::fromUtf8(c.url)));
        break;
    }
    const RainDropDetailViewController detail(status, env.settings, images, clock);
    expectButton(detail.replyButton(), c.reply, "reply");
    expectButton(detail.bookmarkButton(), c.bookmark, "bookmark");
    expectButton(detail.favButton(), c.favourite, "favourite");
    expectButton(detail.repostButton(), c.repost, "repost");
    EXPECT_EQ(!detail.openInBrowserButton()->isHidden(), c.openInBrowser);
}

const QJsonObject none;
const QJsonObject favourited{{QStringLiteral("favourited"), true}};
const QJsonObject bookmarkedAndReposted{{QStringLiteral("bookmarked"), true}, {QStringLiteral("reblogged"), true}};

INSTANTIATE_TEST_SUITE_P(
    Statuses, ButtonsTest,
    ::testing::Values(ButtonsCase{"plain", ButtonsCase::Plain, none, "https://example.org/1", nullptr, nullptr, nullptr,
                                  nullptr, true},
                      ButtonsCase{"notice", ButtonsCase::Notice, none, "", nullptr, nullptr, nullptr, nullptr, false},
                      ButtonsCase{"fresh", ButtonsCase::Mastodon, none, "https://example.social/@alice/5", "Reply",
                                  "Bookmark", "Favourite", "Repost", true},
                      ButtonsCase{"favourited", ButtonsCase::Mastodon, favourited, "https://example.social/@alice/5",
                                  "Reply", "Bookmark", "-Done", "Repost", true},
                      ButtonsCase{"bookmarked_reposted_no_url", ButtonsCase::Mastodon, bookmarkedAndReposted, "",
                                  "Reply", "-Bookmarked", "Favourite", "-Reposted", false},
                      ButtonsCase{"local_file_url", ButtonsCase::Mastodon, none, "file:///etc/passwd", "Reply",
                                  "Bookmark", "Favourite", "Repost", false}),
    [](const ::testing::TestParamInfo<ButtonsCase> &info) { return std::string(info.param.name); });

// A post deleted since it arrived keeps its words on show but offers nothing that needs it: no
// action, no page to open; a line says why. A click that was under way does nothing.
TEST_F(DetailTest, ADeletedPostOffersNoActions)
{
    const auto status =
        mastodonStatus(statusJson(QStringLiteral("5"), {}, QStringLiteral("https://example.social/@a/5")));
    RainDropDetailViewController *detail = open(status);
    EXPECT_FALSE(detail->replyButton()->isHidden());
    EXPECT_TRUE(detail->deletedLabel()->isHidden());

    status->setDeleted(true);
    const RainDropDetailViewController deleted(status, env.settings, images, clock);
    for (const QPushButton *button : {deleted.replyButton(), deleted.bookmarkButton(), deleted.favButton(),
                                      deleted.repostButton(), deleted.openInBrowserButton()}) {
        EXPECT_TRUE(button->isHidden()) << button->text().toStdString();
    }
    EXPECT_FALSE(deleted.deletedLabel()->isHidden());
    EXPECT_EQ(deleted.deletedLabel()->text(), QStringLiteral("This post has been deleted."));
    EXPECT_FALSE(deleted.contentTextField()->attributedStringValue().string().isEmpty());

    // The view opened before the deletion: its button starts nothing now.
    QTest::mouseClick(detail->favButton(), Qt::LeftButton);
    EXPECT_TRUE(detail->favButton()->isEnabled());
    EXPECT_EQ(detail->favButton()->text(), QStringLiteral("Favourite"));
}

TEST_F(DetailTest, ShowsNameHandleAndWholeText)
{
    QJsonObject json = statusJson(QStringLiteral("6"));
    json.insert(QStringLiteral("spoiler_text"), QStringLiteral("a warning"));
    const auto status = mastodonStatus(json);
    RainDropDetailViewController *detail = open(status);
    EXPECT_EQ(detail->nameField()->displayedAttributedString().string(), QStringLiteral("Alice <b>A.</b>"));
    EXPECT_EQ(detail->nameField()->attributedStringValue().attributesAt(0).font->pointSizeF(), 16.0);
    EXPECT_EQ(detail->usernameField()->text(), QStringLiteral("@alice"));
    EXPECT_EQ(detail->usernameField()->textFormat(), Qt::PlainText);
    // The text, not the warning, wrapped to the popover's width.
    EXPECT_TRUE(detail->contentTextField()->attributedStringValue().string().startsWith(QStringLiteral("A post")));
    EXPECT_LE(detail->contentTextField()->width(), 400);
    EXPECT_GT(detail->contentTextField()->height(), 2 * detail->contentTextField()->fontMetrics().height());
}

// One action button: how to reach it, where it posts and what it says.
struct ActionCase
{
    const char *name;
    QPushButton *(RainDropDetailViewController::*button)() const;
    const char *action; // the last path segment on the server
    const char *progress;
    const char *done;
    const char *normal;
    bool (Status::*flag)() const;
    const char *failure; // the sentence shown when the server refuses
};

void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ActionTest : public DetailTest, public ::testing::WithParamInterface<ActionCase>
{};

TEST_P(ActionTest, ShowsProgressThenResultOrFailureForHalfASecond)
{
    const ActionCase &c = GetParam();
    const auto path = [&](const QString &id) { return QStringLiteral("/api/v1/statuses/%1/%2").arg(id, c.action); };

    const auto first = mastodonStatus(statusJson(QStringLiteral("71")));
    RainDropDetailViewController *detail = open(first);
    QPushButton *button = (detail->*c.button)();
    EXPECT_EQ(button->text(), QLatin1String(c.normal));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QLatin1String(c.progress));
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == QLatin1String(c.done); }, 10000));
    EXPECT_FALSE(button->isEnabled());
    const QList<FakeMastodonServer::Request> requests = server.requestsTo(path(QStringLiteral("71")));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, "POST");
    EXPECT_TRUE(((*first).*c.flag)());

    // A second status, whose action the server refuses.
    const auto second = mastodonStatus(statusJson(QStringLiteral("72")));
    detail = open(second);
    button = (detail->*c.button)();
    EXPECT_FALSE(detail->errorLabel()->isVisibleTo(detail));
    server.scriptNextReply(path(QStringLiteral("72")), {500, R"({"error":"Something <b>went</b> wrong"})"});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QLatin1String(c.progress));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == QLatin1String("Failed"); }, 10000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(((*second).*c.flag)());
    // Why, in a sentence with the server's own words (as text, not markup) below it.
    EXPECT_TRUE(detail->errorLabel()->isVisibleTo(detail));
    EXPECT_EQ(detail->errorLabel()->text(), QLatin1String(c.failure) + QStringLiteral("\nSomething <b>went</b> wrong"));
    EXPECT_EQ(detail->errorLabel()->textFormat(), Qt::PlainText);
    clock.advance(499ms);
    EXPECT_EQ(button->text(), QLatin1String("Failed"));
    clock.advance(1ms);
    EXPECT_EQ(button->text(), QLatin1String(c.normal));

    // Retried, it goes through.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(detail->errorLabel()->isVisibleTo(detail));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == QLatin1String(c.done); }, 10000));
    EXPECT_EQ(server.requestsTo(path(QStringLiteral("72"))).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ActionTest,
    ::testing::Values(ActionCase{"favourite", &RainDropDetailViewController::favButton, "favourite", "...", "Done",
                                 "Favourite", &Status::favourited, "The post could not be marked as a favourite."},
                      ActionCase{"bookmark", &RainDropDetailViewController::bookmarkButton, "bookmark", "Loading",
                                 "Bookmarked", "Bookmark", &Status::bookmarked, "The post could not be bookmarked."},
                      ActionCase{"repost", &RainDropDetailViewController::repostButton, "reblog", "Loading", "Reposted",
                                 "Repost", &Status::reblogged, "The post could not be reposted."}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

TEST_F(DetailTest, ReplyKeepsTextOnFailureAndClosesHalfASecondAfterSending)
{
    const auto status = mastodonStatus(statusJson(QStringLiteral("90")));
    RainDropDetailViewController *detail = open(status);
    QTest::mouseClick(detail->replyButton(), Qt::LeftButton);
    ComposeStatusViewController *compose = detail->composeStatusViewController();
    ASSERT_NE(compose, nullptr);
    const QPointer<Popover> replyPopover = compose->popover();
    ASSERT_TRUE(replyPopover);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(replyPopover.data()));
    // Above the reply button, as there is room there.
    const QRect button(detail->replyButton()->mapToGlobal(QPoint(0, 0)), detail->replyButton()->size());
    EXPECT_LT(replyPopover->frameGeometry().bottom(), button.top());
    EXPECT_EQ(compose->contentTextView()->toPlainText(), QStringLiteral("@alice "));
    EXPECT_EQ(compose->contentTextView()->textCursor().position(), 7);
    EXPECT_EQ(compose->inReplyTo(), status);

    ASSERT_TRUE(QTest::qWaitFor([&] { return compose->contentTextView()->hasFocus(); }, 5000));
    QTest::keyClicks(compose->contentTextView(), QStringLiteral("hi & bye"));
    server.scriptNextReply(QStringLiteral("/api/v1/statuses"), {422, R"({"error":"Validation failed"})"});
    QTest::mouseClick(compose->sendButton(), Qt::LeftButton);
    EXPECT_EQ(compose->sendButton()->text(), QStringLiteral("Loading"));
    EXPECT_FALSE(compose->sendButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return compose->sendButton()->text() == QLatin1String("Failed"); }, 10000));
    EXPECT_TRUE(compose->sendButton()->isEnabled());
    EXPECT_TRUE(compose->errorLabel()->isVisibleTo(compose));
    EXPECT_EQ(compose->errorLabel()->text(), QStringLiteral("The reply could not be sent.\nValidation failed"));
    EXPECT_EQ(compose->contentTextView()->toPlainText(), QStringLiteral("@alice hi & bye"));
    clock.advance(500ms);
    EXPECT_EQ(compose->sendButton()->text(), QStringLiteral("Send"));

    QTest::mouseClick(compose->sendButton(), Qt::LeftButton);
    EXPECT_FALSE(compose->errorLabel()->isVisibleTo(compose));
    ASSERT_TRUE(QTest::qWaitFor([&] { return compose->sendButton()->text() == QLatin1String("Sent"); }, 10000));
    const QList<FakeMastodonServer::Request> posts = server.requestsTo(QStringLiteral("/api/v1/statuses"));
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts.last().form.value(QStringLiteral("status")), QStringLiteral("@alice hi & bye"));
    EXPECT_EQ(posts.last().form.value(QStringLiteral("in_reply_to_id")), QStringLiteral("90"));
    clock.advance(499ms);
    EXPECT_TRUE(replyPopover && replyPopover->isVisible());
    clock.advance(1ms);
    EXPECT_TRUE(!replyPopover || !replyPopover->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return replyPopover.isNull(); }, 5000)); // released once closed
}

// Records what would have gone to the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

TEST_F(DetailTest, OpenInBrowserHandsTheWebAddressToTheDesktop)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const auto status =
        mastodonStatus(statusJson(QStringLiteral("7"), {}, QStringLiteral("https://example.social/@alice/7")));
    RainDropDetailViewController *detail = open(status);
    QTest::mouseClick(detail->openInBrowserButton(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.social/@alice/7"))});
}

// The text field and the image view on their own, with images from data URLs.
class ViewsTest : public ::testing::Test
{
protected:
    static QUrl dataUrl(const QImage &image)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    }

    QTemporaryDir dir;
    ManualClock clock;
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("images"))};
};

TEST_F(ViewsTest, TextFieldWrapsAndPlaysAnimatedImagesOnlyWhenAnimating)
{
    LXAnimatedTextField field(images, clock);
    auto gif = std::make_shared<TextAttachment>();
    const QList<QImage> frames{solid(Qt::red), solid(Qt::blue)};
    gif->animation = std::make_shared<AnimatedImage>(frames, QList<int>{100, 100});
    gif->image = frames.first();
    const QString words = QStringLiteral("word ").repeated(40);
    RichText text(words);
    text.append(RichText::fromAttachment(gif));
    text.append(QStringLiteral(" end"));
    field.setMaxGifHeight(16);
    field.setAttributedStringValue(text);
    field.resize(field.sizeHint());
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));

    EXPECT_LE(field.sizeHint().width(), 360);
    EXPECT_GT(field.height(), 3 * field.fontMetrics().height()); // wrapped over several lines
    EXPECT_EQ(field.attributedStringValue(), text);
    const QList<QRectF> spots = field.gifImageRects();
    ASSERT_EQ(spots.size(), 1);
    EXPECT_EQ(spots.first().height(), 16);
    const auto colourAt = [&] { return QColor(field.grab().toImage().pixel(spots.first().center().toPoint())); };
    EXPECT_EQ(colourAt(), QColor(Qt::red));
    clock.advance(150ms);
    EXPECT_EQ(colourAt(), QColor(Qt::blue));

    field.setAnimates(false);
    EXPECT_TRUE(field.gifImageRects().isEmpty());
    const RichTextAttributes still = field.displayedAttributedString().attributesAt(words.size());
    ASSERT_TRUE(still.attachment);
    EXPECT_EQ(still.attachment->image.height(), 16); // scaled to the line, drawn inline
    EXPECT_FALSE(still.placeholderOriginalImage);
}

TEST_F(ViewsTest, TextFieldFetchesImagesThatHaveNotArrived)
{
    auto emoji = std::make_shared<TextAttachment>();
    emoji->url = dataUrl(solid(Qt::green, QSize(32, 32)));
    RichText text(QStringLiteral("look "));
    text.append(RichText::fromAttachment(emoji));

    LXAnimatedTextField field(images, clock);
    field.setAttributedStringValueWithMaxImageHeight(text, 16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !emoji->image.isNull(); }, 5000));
    const RichTextAttributes shown = field.displayedAttributedString().attributesAt(5);
    ASSERT_TRUE(shown.placeholderOriginalImage);
    EXPECT_EQ(shown.placeholderOriginalImage, emoji);
    EXPECT_EQ(shown.attachment->bounds, QSizeF(16, 16));
}

TEST_F(ViewsTest, ImageViewShowsTheLatestUrlAndReportsFailures)
{
    const QUrl red = dataUrl(solid(Qt::red, QSize(64, 64)));
    const QUrl green = dataUrl(solid(Qt::green, QSize(64, 64)));
    // Green is in memory already, so it is answered before red, which was asked for first.
    bool warm = false;
    images.fetch(green, nullptr, [&](const auto &) { warm = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return warm; }, 5000));

    WebImageView view(images, clock);
    QSignalSpy loaded(&view, &WebImageView::imageViewDidLoadedImage);
    QSignalSpy failed(&view, &WebImageView::imageViewDidFailedToLoad);
    view.setImageURL(red);
    view.setImageURL(green);
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_TRUE(view.didLoadedImage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.cached(red) != nullptr; }, 5000));
    EXPECT_EQ(loaded.size(), 1); // red's late answer is not for this view any more
    EXPECT_EQ(QColor(view.currentImage().pixel(0, 0)), QColor(Qt::green));

    view.setImageURL(QUrl(QStringLiteral("data:image/png;base64,AAAA"))); // not an image
    EXPECT_FALSE(view.didLoadedImage());
    EXPECT_TRUE(view.currentImage().isNull());
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_FALSE(view.didLoadedImage());
}

// A real overlay window with drops under the test's clock and cursor.
class OverlayPopoverTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    OverlayPopoverTest()
    {
        settings.setFlipUpDown(true); // drops fill from the bottom, leaving room above for the popover
        overlay.setImageStore(images);
        overlay.setCursorPositionSource([this] { return cursor; });
        overlay.showWindow();
    }

    RainDropViewController *deliver(const std::shared_ptr<Status> &status)
    {
        QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
        overlay.streamControllerDidReceivedStatus(streams, status);
        EXPECT_TRUE(handled.wait(5000));
        return overlay.rainDrops().isEmpty() ? nullptr : overlay.rainDrops().last();
    }
    // Window coordinates (y down) of the middle of the drop as displayed now.
    QPoint windowPointOn(const RainDropViewController *drop) const
    {
        const QRectF frame = drop->visibleFrame();
        return QPointF(frame.center().x(), overlay.window()->height() - frame.center().y()).toPoint();
    }
    // Moves the cursor onto the drop, lets the overlay notice (it pauses) and clicks there.
    void hoverAndClick(RainDropViewController *drop)
    {
        const QPoint point = windowPointOn(drop);
        cursor = overlay.window()->mapToGlobal(point);
        clock.advance(100ms);
        ASSERT_TRUE(drop->isPaused());
        QTest::mouseClick(overlay.window(), Qt::LeftButton, {}, point);
    }

    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    OverlayWindowController overlay{settings, streams, center, clock};
    RainDropDetailPopovers popovers{overlay, settings, images, clock};
    QPoint cursor{-50, -50};
};

TEST_F(OverlayPopoverTest, ClickOpensThePopoverAboveTheDropAndAnotherClosesIt)
{
    RainDropViewController *drop = deliver(plainStatus(QStringLiteral("click me")));
    ASSERT_NE(drop, nullptr);
    clock.advance(2000ms);
    hoverAndClick(drop);
    Popover *popover = popovers.popoverForRainDrop(drop);
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_TRUE(drop->isPopoverShown());
    auto *detail = qobject_cast<RainDropDetailViewController *>(popover->contentWidget());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->status(), drop->status());

    // On the drop's top edge, centred over it.
    const QRectF frame = drop->visibleFrame();
    const QPoint dropTop = overlay.window()
                               ->mapToGlobal(QPointF(frame.center().x(), overlay.window()->height() - frame.bottom()))
                               .toPoint();
    const QRect shown = popover->frameGeometry();
    EXPECT_LT(shown.bottom(), dropTop.y());
    EXPECT_GE(shown.bottom(), dropTop.y() - 10);
    EXPECT_LE(std::abs(shown.center().x() - dropTop.x()), 2);

    // The overlay takes clicks while the popover is open; the drop stays put.
    clock.advance(100ms);
    EXPECT_FALSE(overlay.window()->isTransparentForInput());
    const double x = drop->visibleFrame().x();
    clock.advance(1000ms);
    EXPECT_EQ(drop->visibleFrame().x(), x);

    // A second click on the drop closes the popover and the drop moves on.
    QTest::mouseClick(overlay.window(), Qt::LeftButton, {}, windowPointOn(drop));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
    EXPECT_FALSE(drop->isPopoverShown());
    EXPECT_FALSE(drop->isPaused());
    clock.advance(200ms);
    EXPECT_LT(drop->visibleFrame().x(), x);

    // Opened again, it is the same detail view.
    cursor = QPoint(-50, -50);
    clock.advance(100ms);
    hoverAndClick(drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_EQ(popovers.popoverForRainDrop(drop), popover);
    EXPECT_EQ(popover->contentWidget(), detail);
    popover->close();
    EXPECT_FALSE(drop->isPaused());
}

TEST_F(OverlayPopoverTest, ClickingANoticeOpensNothing)
{
    RainDropViewController *drop = deliver(std::make_shared<DummyStatus>(QStringLiteral("Connecting to example")));
    ASSERT_NE(drop, nullptr);
    clock.advance(2000ms);
    hoverAndClick(drop);
    EXPECT_EQ(popovers.popoverForRainDrop(drop), nullptr);
    EXPECT_TRUE(drop->isPaused());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace

#include "DetailPopoverTest.moc"
