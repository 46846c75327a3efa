#pragma once

#include "Status.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class ComposeStatusViewController;
class ImageStore;
class LXAnimatedTextField;
class QLabel;
class QPushButton;
class SettingManager;
class WebImageView;

// The content of a drop's detail popover: the author's name, handle and avatar, the whole text
// with animated emoji, and the buttons the status's service supports. Made once per drop on its
// first click (or per history popover) and owned by that popover, so the buttons keep what earlier
// actions did while the drop lives. Main thread; action results may arrive on any thread.
class RainDropDetailViewController : public QWidget
{
    Q_OBJECT
public:
    // `clock` times the half-second "Failed" titles.
    RainDropDetailViewController(std::shared_ptr<Status> status, SettingManager &settings, ImageStore &images,
                                 Clock &clock, QWidget *parent = nullptr);
    ~RainDropDetailViewController() override;

    const std::shared_ptr<Status> &status() const { return m_status; }

    LXAnimatedTextField *contentTextField() const { return m_contentTextField; }
    WebImageView *profileImageView() const { return m_profileImageView; }
    LXAnimatedTextField *nameField() const { return m_nameField; }
    QLabel *usernameField() const { return m_usernameField; }
    QPushButton *repostButton() const { return m_repostButton; }
    QPushButton *favButton() const { return m_favButton; }
    QPushButton *bookmarkButton() const { return m_bookmarkButton; }
    QPushButton *replyButton() const { return m_replyButton; }
    QPushButton *openInBrowserButton() const { return m_openInBrowserButton; }
    // Shown for a status with an author; the server's only where the author's kind has servers.
    QPushButton *muteAuthorButton() const { return m_muteAuthorButton; }
    QPushButton *muteServerButton() const { return m_muteServerButton; }
    // Says why the last action failed; hidden until one does.
    QLabel *errorLabel() const { return m_errorLabel; }
    // Says the post was deleted; shown instead of the actions for a deleted status.
    QLabel *deletedLabel() const { return m_deletedLabel; }
    // The reply box opened last, while its popover lives.
    ComposeStatusViewController *composeStatusViewController() const;

    // The buttons' actions.
    void replyClicked();
    void bookmarkClicked();
    void favClicked();
    void repostClicked();
    void openInBrowserClicked();
    void muteAuthorClicked();
    void muteServerClicked();

private:
    void loadView();
    // Runs one of the status's actions with progress on `button`: `progress` while it runs,
    // `done` after success (the button stays disabled), "Failed" and then `normal` after a failure,
    // with `failure` and the server's reason in the error label. Without `normal` the button comes
    // back to the title it had before the first of its presses that have not yet settled.
    void runAction(QPushButton *button, void (Status::*action)(Status::Completion), const QString &progress,
                   const QString &done, const std::optional<QString> &normal, const QString &failure);

    std::shared_ptr<Status> m_status;
    SettingManager &m_settings;
    ImageStore &m_images;
    Clock &m_clock;
    // Children, owned through Qt.
    LXAnimatedTextField *m_contentTextField = nullptr;
    WebImageView *m_profileImageView = nullptr;
    LXAnimatedTextField *m_nameField = nullptr;
    QLabel *m_usernameField = nullptr;
    QPushButton *m_repostButton = nullptr;
    QPushButton *m_favButton = nullptr;
    QPushButton *m_bookmarkButton = nullptr;
    QPushButton *m_replyButton = nullptr;
    QPushButton *m_openInBrowserButton = nullptr;
    QPushButton *m_muteAuthorButton = nullptr;
    QPushButton *m_muteServerButton = nullptr;
    QString m_mutedAuthor; // as the mutes name the author; empty without one
    QString m_mutedServer; // the author's server; empty where there is none
    QLabel *m_errorLabel = nullptr;
    QLabel *m_deletedLabel = nullptr;
    QPointer<ComposeStatusViewController> m_compose;
    // Presses per button, so a late title restore never overwrites a newer attempt.
    QHash<QPushButton *, quint64> m_presses;
    // The title each button had before its unsettled presses began: a press while it says "Failed"
    // must not make "Failed" the title to come back to.
    QHash<QPushButton *, QString> m_restingTitles;
};
