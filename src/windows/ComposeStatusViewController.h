#pragma once

#include "Status.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class Clock;
class Popover;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The reply box of the detail popover: a text view and a "Send" button that posts the text as a
// reply to `inReplyTo` and reports progress on the button. Lives in its own popover, which owns it
// and which it closes half a second after the reply has gone out. Main thread.
class ComposeStatusViewController : public QWidget
{
    Q_OBJECT
public:
    // `clock` times the half-second "Failed" and "Sent" titles.
    explicit ComposeStatusViewController(Clock &clock, QWidget *parent = nullptr);
    ~ComposeStatusViewController() override;

    std::shared_ptr<Status> inReplyTo() const { return m_inReplyTo; }
    void setInReplyTo(std::shared_ptr<Status> status) { m_inReplyTo = std::move(status); }
    Popover *popover() const { return m_popover; }
    void setPopover(Popover *popover) { m_popover = popover; }

    QPlainTextEdit *contentTextView() const { return m_contentTextView; }
    QPushButton *sendButton() const { return m_sendButton; }
    // Says why the last send failed; hidden until one does.
    QLabel *errorLabel() const { return m_errorLabel; }

    // Sends the whole text as a reply, when the status takes replies.
    void sendButtonClicked();

    QSize sizeHint() const override;

private:
    Clock &m_clock;
    std::shared_ptr<Status> m_inReplyTo;
    QPointer<Popover> m_popover;
    QPlainTextEdit *m_contentTextView = nullptr; // child
    QPushButton *m_sendButton = nullptr;         // child
    QLabel *m_errorLabel = nullptr;              // child
    quint64 m_sendCount = 0;                     // so a late "Send" restore never hides a newer attempt
};
