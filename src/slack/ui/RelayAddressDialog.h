#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QUrl>

#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class UserDefaults;

// Asks for the address of the relay server a team runs, when Quillfen cannot reach the one it
// knows. "Connect" checks that a relay answers there (its system constants) before anything is
// kept: then the relay address goes into "quillfenServerURL", the real-time address (as given, or
// as the relay announces it, or the relay's own) into "quillfenCentrifugoURL", and the constants
// replace the stored ones.
class RelayAddressDialog : public QDialog
{
    Q_OBJECT
public:
    // How long a relay may take to answer the check.
    static constexpr int ProbeTimeoutMs = 10000;

    RelayAddressDialog(UserDefaults &defaults, const QString &why, QWidget *parent = nullptr);

    QLineEdit *relayField() const { return m_relay; }
    QLineEdit *streamField() const { return m_stream; }
    QLabel *messageLabel() const { return m_message; }

    // Whether a relay answers at `base`: its system constants, or the reason it does not. `done`
    // runs on `context`'s thread, and not at all once the context is gone.
    static void probe(const QUrl &base, QObject *context,
                      std::function<void(const std::optional<QJsonObject> &constants, const QString &error)> done);
    // An address typed by hand, read leniently ("relay.example.org" is https); nothing when it is
    // not a web address.
    static std::optional<QUrl> addressFrom(const QString &typed);

private:
    void connectToRelay();
    void setBusy(bool busy);

    UserDefaults &m_defaults;
    QLineEdit *m_relay;
    QLineEdit *m_stream;
    QLabel *m_message;
    QDialogButtonBox *m_buttons;
};
