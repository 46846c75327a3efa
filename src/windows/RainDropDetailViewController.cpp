#include "RainDropDetailViewController.h"

#include "Clock.h"
#include "ComposeStatusViewController.h"
#include "Dispatch.h"
#include "LXAnimatedTextField.h"
#include "OutsideText.h"
#include "Popover.h"
#include "SettingManager.h"
#include "WebImageView.h"
#include "WindowsLogging.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr int AvatarSide = 48;
constexpr int TextWidth = 360;

// Only web pages go to the browser: a status's URL comes from the server.
bool isWebUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

} // namespace

RainDropDetailViewController::RainDropDetailViewController(std::shared_ptr<Status> status, SettingManager &settings,
                                                           ImageStore &images, Clock &clock, QWidget *parent)
    : QWidget(parent), m_status(std::move(status)), m_settings(settings), m_images(images), m_clock(clock)
{
    loadView();
}

RainDropDetailViewController::~RainDropDetailViewController() = default;

ComposeStatusViewController *RainDropDetailViewController::composeStatusViewController() const
{
    return m_compose;
}

void RainDropDetailViewController::loadView()
{
    m_profileImageView = new WebImageView(m_images, m_clock, this);
    m_profileImageView->setFixedSize(AvatarSide, AvatarSide);
    m_nameField = new LXAnimatedTextField(m_images, m_clock, this);
    m_nameField->setPreferredTextWidth(TextWidth - AvatarSide);
    m_usernameField = new QLabel(this);
    // A handle is the server's text, never markup.
    OutsideText::makePlain(m_usernameField);
    m_usernameField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_usernameField->setForegroundRole(QPalette::PlaceholderText);
    m_contentTextField = new LXAnimatedTextField(m_images, m_clock, this);
    m_contentTextField->setPreferredTextWidth(TextWidth);
    m_replyButton = new QPushButton(tr("Reply"), this);
    m_repostButton = new QPushButton(tr("Repost"), this);
    m_favButton = new QPushButton(tr("Favourite"), this);
    m_bookmarkButton = new QPushButton(tr("Bookmark"), this);
    m_openInBrowserButton = new QPushButton(tr("Open in Browser"), this);
    m_muteAuthorButton = new QPushButton(this);
    m_muteAuthorButton->setObjectName(QStringLiteral("muteAuthorButton"));
    m_muteServerButton = new QPushButton(this);
    m_muteServerButton->setObjectName(QStringLiteral("muteServerButton"));
    for (QPushButton *button : {m_replyButton, m_repostButton, m_favButton, m_bookmarkButton, m_openInBrowserButton,
                                m_muteAuthorButton, m_muteServerButton}) {
        button->setAutoDefault(false);
    }
    m_errorLabel = new QLabel(this);
    // The server's reason is its text, never markup.
    OutsideText::makePlain(m_errorLabel);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setVisible(false);
    m_deletedLabel = new QLabel(tr("This post has been deleted."), this);
    m_deletedLabel->setForegroundRole(QPalette::PlaceholderText);
    m_deletedLabel->setVisible(false);

    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(m_nameField);
    names->addWidget(m_usernameField);
    names->addStretch();
    auto *header = new QHBoxLayout;
    header->addWidget(m_profileImageView, 0, Qt::AlignTop);
    header->addLayout(names, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_replyButton);
    buttons->addWidget(m_repostButton);
    buttons->addWidget(m_favButton);
    buttons->addWidget(m_bookmarkButton);
    buttons->addStretch();
    buttons->addWidget(m_openInBrowserButton);
    auto *mutes = new QHBoxLayout;
    mutes->addWidget(m_muteAuthorButton);
    mutes->addWidget(m_muteServerButton);
    mutes->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(m_contentTextField);
    layout->addLayout(buttons);
    layout->addWidget(m_deletedLabel);
    layout->addLayout(mutes);
    layout->addWidget(m_errorLabel);

    const std::shared_ptr<User> user = m_status->user();

    // Name: the rich display name in the system font at 16 points.
    QFont nameFont = QApplication::font();
    nameFont.setPointSizeF(16);
    m_nameField->setFont(nameFont);
    RichText name = user ? user->attributedScreenName() : RichText();
    RichTextAttributes nameLook;
    nameLook.font = nameFont;
    name.addAttributes(0, name.length(), nameLook);
    m_nameField->setAttributedStringValue(name);

    m_usernameField->setText(QStringLiteral("@%1").arg(user ? user->username() : QString()));

    // The whole text, never the content warning, in the field's font and the label colour.
    RichText text = m_status->attributedText();
    RichTextAttributes textLook;
    textLook.font = m_contentTextField->font();
    textLook.foregroundColor = m_contentTextField->palette().color(QPalette::WindowText);
    text.addAttributes(0, text.length(), textLook);
    m_contentTextField->setAttributedStringValue(text);
    connect(m_contentTextField, &LXAnimatedTextField::linkActivated, this, [](const QUrl &url) {
        if (isWebUrl(url)) {
            QDesktopServices::openUrl(url);
        }
    });

    // Each button on its own: a done action shows its result, an unsupported one is hidden.
    if (m_status->bookmarked()) {
        m_bookmarkButton->setEnabled(false);
        m_bookmarkButton->setText(tr("Bookmarked"));
    } else {
        m_bookmarkButton->setVisible(m_status->canBookmark());
    }
    if (m_status->favourited()) {
        m_favButton->setEnabled(false);
        m_favButton->setText(tr("Done"));
    } else {
        m_favButton->setVisible(m_status->canFavourite());
    }
    if (m_status->reblogged()) {
        m_repostButton->setEnabled(false);
        m_repostButton->setText(tr("Reposted"));
    } else {
        m_repostButton->setVisible(m_status->canReblog());
    }
    m_replyButton->setVisible(m_status->canReply());
    m_openInBrowserButton->setVisible(isWebUrl(m_status->url()));
    if (m_status->isDeleted()) {
        // Every action, and the post's page, would only meet a server that no longer has it.
        for (QPushButton *button :
             {m_replyButton, m_repostButton, m_favButton, m_bookmarkButton, m_openInBrowserButton}) {
            button->setVisible(false);
        }
        m_deletedLabel->setVisible(true);
    }

    connect(m_replyButton, &QPushButton::clicked, this, &RainDropDetailViewController::replyClicked);
    connect(m_bookmarkButton, &QPushButton::clicked, this, &RainDropDetailViewController::bookmarkClicked);
    connect(m_favButton, &QPushButton::clicked, this, &RainDropDetailViewController::favClicked);
    connect(m_repostButton, &QPushButton::clicked, this, &RainDropDetailViewController::repostClicked);
    connect(m_openInBrowserButton, &QPushButton::clicked, this, &RainDropDetailViewController::openInBrowserClicked);

    // Mutes: the author wherever a status has one, its server where the account's kind has servers.
    // Button titles are plain text, so the handle and the server's name show as they are.
    m_mutedAuthor = m_settings.authorOfStatus(*m_status);
    m_mutedServer = m_settings.authorServerOfStatus(*m_status).value_or(QString());
    //: %1 is the author's handle.
    m_muteAuthorButton->setText(tr("Mute @%1").arg(user ? user->username() : QString()));
    m_muteAuthorButton->setVisible(!m_mutedAuthor.isEmpty());
    //: %1 is the name of the author's server.
    m_muteServerButton->setText(tr("Mute Server %1").arg(m_mutedServer));
    m_muteServerButton->setVisible(!m_mutedServer.isEmpty());
    if (!m_mutedAuthor.isEmpty() && m_settings.mutedAuthors().contains(MuteFilter::normalizedAuthor(m_mutedAuthor))) {
        m_muteAuthorButton->setEnabled(false);
        m_muteAuthorButton->setText(tr("Muted"));
    }
    if (!m_mutedServer.isEmpty() && m_settings.mutedServers().contains(MuteFilter::normalizedServer(m_mutedServer))) {
        m_muteServerButton->setEnabled(false);
        m_muteServerButton->setText(tr("Muted"));
    }
    connect(m_muteAuthorButton, &QPushButton::clicked, this, &RainDropDetailViewController::muteAuthorClicked);
    connect(m_muteServerButton, &QPushButton::clicked, this, &RainDropDetailViewController::muteServerClicked);

    // Avatar, animating as the drops do.
    m_profileImageView->setAnimates(m_settings.animateGif());
    const QUrl avatar = user ? user->profileImageURL() : QUrl();
    m_profileImageView->setVisible(!avatar.isEmpty());
    m_profileImageView->setImageURL(avatar);
}

void RainDropDetailViewController::muteAuthorClicked()
{
    if (m_mutedAuthor.isEmpty()) {
        return;
    }
    m_muteAuthorButton->setEnabled(false);
    m_muteAuthorButton->setText(tr("Muted"));
    // The drop this popover belongs to goes away with the mute, and the popover with it.
    m_settings.muteAuthor(m_mutedAuthor);
}

void RainDropDetailViewController::muteServerClicked()
{
    if (m_mutedServer.isEmpty()) {
        return;
    }
    m_muteServerButton->setEnabled(false);
    m_muteServerButton->setText(tr("Muted"));
    m_settings.muteServer(m_mutedServer);
}

void RainDropDetailViewController::runAction(QPushButton *button, void (Status::*action)(Status::Completion),
                                             const QString &progress, const QString &done,
                                             const std::optional<QString> &normal, const QString &failure)
{
    const quint64 press = ++m_presses[button];
    if (!m_restingTitles.contains(button)) {
        m_restingTitles.insert(button, button->text());
    }
    button->setEnabled(false);
    button->setText(progress);
    m_errorLabel->hide();
    const QPointer<RainDropDetailViewController> self(this);
    const QPointer<QPushButton> target(button);
    (m_status.get()->*action)([self, target, press, done, normal, failure](const std::optional<Error> &error) {
        // The service answers on its own thread; the buttons live on the main thread.
        MainThread::post([self, target, press, done, normal, failure, error] {
            if (!self || !target || press != self->m_presses.value(target)) {
                return;
            }
            if (!error) {
                self->m_restingTitles.remove(target);
                target->setText(done);
                return;
            }
            qCDebug(lcWindows).noquote() << "Status action failed:" << error->debugDescription();
            const QString details = error->localizedDetails();
            self->m_errorLabel->setText(details.isEmpty() ? failure : failure + QLatin1Char('\n') + details);
            self->m_errorLabel->show();
            target->setEnabled(true);
            target->setText(tr("Failed"));
            self->m_clock.singleShot(500ms, target, [self, target, press, normal] {
                if (self && press == self->m_presses.value(target)) {
                    const QString resting = self->m_restingTitles.take(target);
                    target->setText(normal.value_or(resting));
                }
            });
        });
    });
}

void RainDropDetailViewController::bookmarkClicked()
{
    if (!m_status->canBookmark() || m_status->isDeleted()) {
        return;
    }
    runAction(m_bookmarkButton, &Status::bookmarkStatusWithCompletionHandler, tr("Loading"), tr("Bookmarked"),
              tr("Bookmark"), tr("The post could not be bookmarked."));
}

void RainDropDetailViewController::favClicked()
{
    if (!m_status->canFavourite() || m_status->isDeleted()) {
        return;
    }
    // A failure brings back whatever the button said before it was pressed.
    runAction(m_favButton, &Status::favouriteStatusWithCompletionHandler, tr("..."), tr("Done"), std::nullopt,
              tr("The post could not be marked as a favourite."));
}

void RainDropDetailViewController::repostClicked()
{
    if (!m_status->canReblog() || m_status->isDeleted()) {
        return;
    }
    runAction(m_repostButton, &Status::reblogStatusWithCompletionHandler, tr("Loading"), tr("Reposted"), tr("Repost"),
              tr("The post could not be reposted."));
}

void RainDropDetailViewController::replyClicked()
{
    if (!m_status->canReply() || m_status->isDeleted()) {
        return;
    }
    auto *compose = new ComposeStatusViewController(m_clock);
    // A child of this view, so it goes with the drop's popover at the latest; gone once closed.
    auto *popover = new Popover(this);
    popover->setContentWidget(compose);
    connect(popover, &Popover::popoverDidClose, popover, &QObject::deleteLater);
    const std::shared_ptr<User> user = m_status->user();
    compose->contentTextView()->setPlainText(QStringLiteral("@%1 ").arg(user ? user->username() : QString()));
    compose->contentTextView()->moveCursor(QTextCursor::End);
    compose->setPopover(popover);
    compose->setInReplyTo(m_status);
    m_compose = compose;
    const QRect anchor(m_replyButton->mapToGlobal(QPoint(0, 0)), m_replyButton->size());
    popover->showRelativeToRect(anchor, Popover::Edge::Top);
}

void RainDropDetailViewController::openInBrowserClicked()
{
    const QUrl url = m_status->url();
    if (isWebUrl(url)) {
        QDesktopServices::openUrl(url);
    }
}
