#pragma once

#include <QWidget>

#include <memory>

class LXMastodonAccount;
class QLineEdit;

// The preferences window's detail panel for a Mastodon-family account: server software, account
// id, profile URL, display name and stream source, read-only. Owned by the preferences window.
class SettingAccountDetailMastodonView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAccountDetailMastodonView(QWidget *parent = nullptr);

    void setAccount(const std::shared_ptr<LXMastodonAccount> &account);

    QLineEdit *serviceNameTextField() const { return m_serviceNameTextField; }
    QLineEdit *accountIdTextField() const { return m_accountIdTextField; }
    QLineEdit *urlTextField() const { return m_urlTextField; }
    QLineEdit *displayNameTextField() const { return m_displayNameTextField; }
    QLineEdit *sourceTextField() const { return m_sourceTextField; }

private:
    QLineEdit *m_serviceNameTextField = nullptr;
    QLineEdit *m_accountIdTextField = nullptr;
    QLineEdit *m_urlTextField = nullptr;
    QLineEdit *m_displayNameTextField = nullptr;
    QLineEdit *m_sourceTextField = nullptr;
};
