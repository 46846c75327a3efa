#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class Keychain;
class LXIrcAccount;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class UserDefaults;

// The sheet in which the user adds or edits an IRC account: host, port, TLS, nick, password and
// the channels to join. It ends with 1 (OK, the account filled in from the fields; the caller
// saves it) or 0 (Cancel, nothing changed). A window-modal dialog on the preferences window,
// which owns it.
class LXIrcLoginWindowController : public QDialog
{
    Q_OBJECT

public:
    LXIrcLoginWindowController(Keychain &keychain, UserDefaults &defaults, QWidget *parent = nullptr);
    explicit LXIrcLoginWindowController(QWidget *parent = nullptr);

    // The usual ports of IRC networks, with and without TLS.
    static constexpr int TlsPort = 6697;
    static constexpr int PlainPort = 6667;

    // Fills the fields from `account`; without one they are empty but for TLS, which is on, with
    // the port TlsPort, and there are no channels.
    void setAccount(std::shared_ptr<LXIrcAccount> account);
    std::shared_ptr<LXIrcAccount> account() const { return m_account; }
    QStringList channels() const { return m_channels; }

    QLineEdit *hostTextField() const { return m_hostTextField; }
    QLineEdit *portTextField() const { return m_portTextField; }
    QCheckBox *tlsCheckBox() const { return m_tlsCheckBox; }
    QLineEdit *nickTextField() const { return m_nickTextField; }
    QLineEdit *passTextField() const { return m_passTextField; }
    QTableWidget *channelsTableView() const { return m_channelsTableView; }
    QPushButton *addChannelButton() const { return m_addChannelButton; }
    QPushButton *removeChannelButton() const { return m_removeChannelButton; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

    void addChannelClicked();
    void removeChannelClicked();
    void okClicked();
    void cancelClicked();

private:
    void reloadTable();
    void channelEdited(QTableWidgetItem *item);

    Keychain &m_keychain;
    UserDefaults &m_defaults;
    std::shared_ptr<LXIrcAccount> m_account;
    QStringList m_channels;
    QLineEdit *m_hostTextField;
    QLineEdit *m_portTextField;
    QCheckBox *m_tlsCheckBox;
    QLineEdit *m_nickTextField;
    QLineEdit *m_passTextField;
    QTableWidget *m_channelsTableView;
    QPushButton *m_addChannelButton;
    QPushButton *m_removeChannelButton;
    QPushButton *m_okButton;
    QPushButton *m_cancelButton;
};
