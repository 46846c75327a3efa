#include "InstanceInputWindowController.h"

#include <QDialogButtonBox>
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
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *authorize = buttons->addButton(tr("Authorize"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    authorize->setDefault(true);
    layout->addWidget(buttons);
    connect(authorize, &QPushButton::clicked, this, &InstanceInputWindowController::authorizeButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &InstanceInputWindowController::cancelButtonClicked);
    updatePrompt();
}

void InstanceInputWindowController::setAccountType(unsigned accountType)
{
    m_accountType = accountType;
    updatePrompt();
}

QString InstanceInputWindowController::hostName() const
{
    return m_hostNameTextField->text();
}

void InstanceInputWindowController::authorizeButtonClicked()
{
    done(1);
}

void InstanceInputWindowController::cancelButtonClicked()
{
    done(0);
}

void InstanceInputWindowController::updatePrompt()
{
    // Other types leave the prompt as it was.
    if (m_accountType == 0) {
        m_descriptionTextField->setText(tr("Please enter your Mastodon / Pleroma instance host name."));
    } else if (m_accountType == 1) {
        m_descriptionTextField->setText(tr("Please enter your Misskey instance host name."));
    } else {
        return;
    }
    m_hostNameTextField->setPlaceholderText(QStringLiteral("https://"));
}
