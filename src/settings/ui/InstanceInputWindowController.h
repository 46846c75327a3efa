#pragma once

#include <QDialog>

class AccountKindUiHost;
class QLabel;
class QLineEdit;
class QPushButton;

// The small sheet in which the user types a server address before signing in, shared by the
// account kinds that sign in on a server the user names. The kind gives the prompt. Ends with 1
// when the user asks to authorize, 0 on cancel; the caller then reads `hostName`. Made by a kind's
// add flow as a window-modal child of the preferences window, which owns it.
class InstanceInputWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit InstanceInputWindowController(QWidget *parent = nullptr);

    // The line above the address ("Please enter your … host name.").
    void setPrompt(const QString &prompt);
    // The address as typed.
    QString hostName() const;

    // "https://" in front unless the text starts with "http://" or "https://", one trailing "/"
    // dropped.
    static QString normalizedHostName(const QString &hostName);
    // Whether a sign-in may go to `hostName` (a normalised server address): https anywhere, plain
    // http only to this computer, where nothing crosses the network.
    static bool isSignInAllowed(const QString &hostName);
    // isSignInAllowed, telling the user in an alert through `host` when it is not.
    static bool checkSignInAllowed(AccountKindUiHost &host, const QString &hostName);

    QLineEdit *hostNameTextField() const { return m_hostNameTextField; }
    QLabel *descriptionTextField() const { return m_descriptionTextField; }
    // The warning under the address while it is a plain http one.
    QLabel *insecureWarningLabel() const { return m_insecureWarningLabel; }
    QPushButton *authorizeButton() const { return m_authorizeButton; }

    void authorizeButtonClicked();
    void cancelButtonClicked();

private:
    void hostNameChanged(const QString &text);

    QLineEdit *m_hostNameTextField = nullptr;
    QLabel *m_descriptionTextField = nullptr;
    QLabel *m_insecureWarningLabel = nullptr;
    QPushButton *m_authorizeButton = nullptr;
};
