#pragma once

#include <QWidget>

#include <memory>

class LXMisskeyAccount;
class QLineEdit;

// The preferences window's detail panel for a Misskey account: account id, display name and the
// channels it streams, read-only. Owned by the preferences window.
class SettingAccountDetailMisskeyView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAccountDetailMisskeyView(QWidget *parent = nullptr);

    void setAccount(const std::shared_ptr<LXMisskeyAccount> &account);

    QLineEdit *accountIdTextField() const { return m_accountIdTextField; }
    QLineEdit *displayNameTextField() const { return m_displayNameTextField; }
    QLineEdit *streamsTextField() const { return m_streamsTextField; }

private:
    QLineEdit *m_accountIdTextField = nullptr;
    QLineEdit *m_displayNameTextField = nullptr;
    QLineEdit *m_streamsTextField = nullptr;
};
