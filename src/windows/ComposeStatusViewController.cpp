#include "ComposeStatusViewController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "OutsideText.h"
#include "Popover.h"
#include "WindowsLogging.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

ComposeStatusViewController::ComposeStatusViewController(Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_contentTextView(new QPlainTextEdit(this))
    , m_sendButton(new QPushButton(tr("Send"), this))
    , m_errorLabel(new QLabel(this))
{
    m_contentTextView->setTabChangesFocus(true);
    // The server's reason is its text, never markup.
    OutsideText::makePlain(m_errorLabel);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentTextView);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_errorLabel, 1);
    buttons->addWidget(m_sendButton);
    layout->addLayout(buttons);
    // The popover focuses its content; typing goes to the text.
    setFocusProxy(m_contentTextView);
    connect(m_sendButton, &QPushButton::clicked, this, &ComposeStatusViewController::sendButtonClicked);
}

ComposeStatusViewController::~ComposeStatusViewController() = default;

QSize ComposeStatusViewController::sizeHint() const
{
    return {320, 130};
}

void ComposeStatusViewController::sendButtonClicked()
{
    if (!m_inReplyTo || !m_inReplyTo->canReply()) {
        return;
    }
    const quint64 attempt = ++m_sendCount;
    m_sendButton->setEnabled(false);
    m_sendButton->setText(tr("Loading"));
    m_errorLabel->hide();
    const QPointer<ComposeStatusViewController> self(this);
    m_inReplyTo->replyToStatusWithText(
        m_contentTextView->toPlainText(), [self, attempt](const std::optional<Error> &error) {
            // The service answers on its own thread; the controls live on the main thread.
            MainThread::post([self, attempt, error] {
                if (!self || attempt != self->m_sendCount) {
                    return;
                }
                if (error) {
                    qCDebug(lcWindows).noquote() << "Reply failed:" << error->debugDescription();
                    const QString details = error->localizedDetails();
                    self->m_errorLabel->setText(details.isEmpty()
                                                    ? tr("The reply could not be sent.")
                                                    : tr("The reply could not be sent.") + QLatin1Char('\n') + details);
                    self->m_errorLabel->show();
                    self->m_sendButton->setEnabled(true);
                    self->m_sendButton->setText(tr("Failed"));
                    self->m_clock.singleShot(500ms, self, [self, attempt] {
                        if (attempt == self->m_sendCount) {
                            self->m_sendButton->setText(tr("Send"));
                        }
                    });
                    return;
                }
                self->m_sendButton->setText(tr("Sent"));
                self->m_clock.singleShot(500ms, self, [self] {
                    if (self->m_popover) {
                        self->m_popover->close();
                    }
                });
            });
        });
}
