#pragma once

#include <QWidget>

class LXIrcAccount;
class QLabel;

// The read-only summary of an IRC account in the preferences window's account pane, which owns it.
class SettingAccountDetailIrcView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingAccountDetailIrcView(QWidget *parent = nullptr);

    void setAccount(const LXIrcAccount &account);

    QLabel *hostTextField() const { return m_hostTextField; }
    QLabel *portTextField() const { return m_portTextField; }
    QLabel *tlsTextField() const { return m_tlsTextField; }
    QLabel *nickTextField() const { return m_nickTextField; }
    QLabel *channelTextField() const { return m_channelTextField; }

private:
    QLabel *m_hostTextField;
    QLabel *m_portTextField;
    QLabel *m_tlsTextField;
    QLabel *m_nickTextField;
    QLabel *m_channelTextField;
};
