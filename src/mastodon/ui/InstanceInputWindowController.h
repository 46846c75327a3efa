#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The small sheet in which the user types a server address before signing in. Ends with 1 when
// the user asks to authorize, 0 on cancel; the caller then reads `hostName` and `accountType`.
// The preferences window creates it as a window-modal child and owns it.
class InstanceInputWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit InstanceInputWindowController(QWidget *parent = nullptr);

    // 0 Mastodon-family, 1 Misskey; sets the prompt to match.
    unsigned accountType() const { return m_accountType; }
    void setAccountType(unsigned accountType);
    // The address as typed.
    QString hostName() const;

    // Whether a sign-in may go to `hostName` (a normalised server address): https anywhere, plain
    // http only to this computer, where nothing crosses the network.
    static bool isSignInAllowed(const QString &hostName);

    QLineEdit *hostNameTextField() const { return m_hostNameTextField; }
    QLabel *descriptionTextField() const { return m_descriptionTextField; }
    // The warning under the address while it is a plain http one.
    QLabel *insecureWarningLabel() const { return m_insecureWarningLabel; }
    QPushButton *authorizeButton() const { return m_authorizeButton; }

    void authorizeButtonClicked();
    void cancelButtonClicked();

private:
    void updatePrompt();
    void hostNameChanged(const QString &text);

    QLineEdit *m_hostNameTextField = nullptr;
    QLabel *m_descriptionTextField = nullptr;
    QLabel *m_insecureWarningLabel = nullptr;
    QPushButton *m_authorizeButton = nullptr;
    unsigned m_accountType = 0;
};
