#include "ComposeStatusViewController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "OverlayLogging.h"
#include "Popover.h"

#include <QHBoxLayout>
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
{
    m_contentTextView->setTabChangesFocus(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentTextView);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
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
    const QPointer<ComposeStatusViewController> self(this);
    m_inReplyTo->replyToStatusWithText(
        m_contentTextView->toPlainText(), [self, attempt](const std::optional<Error> &error) {
            // The service answers on its own thread; the controls live on the main thread.
            MainThread::post([self, attempt, error] {
                if (!self || attempt != self->m_sendCount) {
                    return;
                }
                if (error) {
                    qCDebug(lcOverlay) << "Reply failed:" << error->domain() << error->code();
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
