/*
 * Asks for a server address and decides whether a sign-in may go there. Each edit of the text runs
 * the address check again, which sets the warning and enables or disables the Authorize button;
 * that enabled state then decides whether a click can end the dialog. The static helpers need no
 * dialog, so a caller can normalise the typed text, which is handed out raw, and check the result
 * before using it.
 */
#include "InstanceInputWindowController.h"

#include "AccountKindUi.h"

#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

InstanceInputWindowController::InstanceInputWindowController(QWidget *parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    m_descriptionTextField = new QLabel(this);
    m_descriptionTextField->setWordWrap(true);
    layout->addWidget(m_descriptionTextField);
    m_hostNameTextField = new QLineEdit(this);
    layout->addWidget(m_hostNameTextField);
    m_insecureWarningLabel = new QLabel(this);
    m_insecureWarningLabel->setWordWrap(true);
    m_insecureWarningLabel->setVisible(false);
    layout->addWidget(m_insecureWarningLabel);
    auto *buttons = new QDialogButtonBox(this);
    m_authorizeButton = buttons->addButton(tr("Authorize"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_authorizeButton->setDefault(true);
    layout->addWidget(buttons);
    connect(m_authorizeButton, &QPushButton::clicked, this, &InstanceInputWindowController::authorizeButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &InstanceInputWindowController::cancelButtonClicked);
    connect(m_hostNameTextField, &QLineEdit::textChanged, this, &InstanceInputWindowController::hostNameChanged);
    m_hostNameTextField->setPlaceholderText(QStringLiteral("https://"));
}

void InstanceInputWindowController::setPrompt(const QString &prompt)
{
    m_descriptionTextField->setText(prompt);
}

QString InstanceInputWindowController::normalizedHostName(const QString &hostName)
{
    QString text = hostName;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
        text.prepend(QLatin1String("https://"));
    }
    if (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

// Expects a scheme in the text: a bare "example.com" has none and is refused, so normalise first.
bool InstanceInputWindowController::isSignInAllowed(const QString &hostName)
{
    const QUrl url(hostName);
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    if (url.scheme() != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool InstanceInputWindowController::checkSignInAllowed(AccountKindUiHost &host, const QString &hostName)
{
    if (isSignInAllowed(hostName)) {
        return true;
    }
    // Tokens and passwords never cross the network unencrypted.
    host.presentAlert(tr("Quillfen signs in only over an encrypted connection."),
                      tr("%1 is a plain http address. Use the server's https:// address.").arg(hostName));
    return false;
}

void InstanceInputWindowController::hostNameChanged(const QString &text)
{
    // Whatever does not start with http:// becomes an https address.
    const bool plainHttp = text.trimmed().startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    const bool allowed = !plainHttp || isSignInAllowed(text.trimmed());
    if (!plainHttp) {
        m_insecureWarningLabel->clear();
    } else if (allowed) {
        m_insecureWarningLabel->setText(
            tr("This address is not encrypted. It is accepted only because the server runs on this computer."));
    } else {
        m_insecureWarningLabel->setText(tr("This address is not encrypted: your password and the account's access "
                                           "would cross the network unprotected. Use an https:// address."));
    }
    m_insecureWarningLabel->setVisible(plainHttp);
    m_authorizeButton->setEnabled(allowed);
}

QString InstanceInputWindowController::hostName() const
{
    return m_hostNameTextField->text();
}

void InstanceInputWindowController::authorizeButtonClicked()
{
    // Whatever path asks, a refused address never ends the sheet.
    if (!m_authorizeButton->isEnabled()) {
        return;
    }
    // Ends the dialog with 1, the value of QDialog::Accepted; cancelling ends it with 0.
    done(1);
}

void InstanceInputWindowController::cancelButtonClicked()
{
    done(0);
}
