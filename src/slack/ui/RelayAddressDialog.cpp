#include "RelayAddressDialog.h"

#include "QuillfenServerEnvironment.h"
#include "QuillfenSystemConstants.h"
#include "UserDefaults.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

RelayAddressDialog::RelayAddressDialog(UserDefaults &defaults, const QString &why, QWidget *parent)
    : QDialog(parent)
    , m_defaults(defaults)
    , m_relay(new QLineEdit(this))
    , m_stream(new QLineEdit(this))
    , m_message(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Relay Server"));
    auto *intro = new QLabel(
        tr("Slack reaches Quillfen through a relay server. Enter the address of the relay your team runs."), this);
    intro->setWordWrap(true);
    m_message->setWordWrap(true);
    m_message->setText(why);
    m_relay->setObjectName(QStringLiteral("relayAddress"));
    m_relay->setPlaceholderText(QStringLiteral("https://relay.example.org"));
    m_stream->setObjectName(QStringLiteral("streamAddress"));
    m_stream->setPlaceholderText(tr("As the relay says"));
    const QuillfenServerEnvironment environment(QuillfenServerEnvironment::production, &defaults);
    if (defaults.value(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey)).isValid()) {
        m_relay->setText(environment.serverURL().toString());
    }
    if (defaults.value(QString::fromLatin1(QuillfenServerEnvironment::streamURLKey)).isValid()) {
        m_stream->setText(environment.streamURL().toString());
    }

    QPushButton *connectButton = m_buttons->addButton(tr("Connect"), QDialogButtonBox::AcceptRole);
    connectButton->setObjectName(QStringLiteral("connectRelay"));
    connectButton->setDefault(true);
    disconnect(m_buttons, &QDialogButtonBox::accepted, this, nullptr);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &RelayAddressDialog::connectToRelay);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(tr("Relay address:"), m_relay);
    form->addRow(tr("Real-time address:"), m_stream);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(m_buttons);
    setMinimumWidth(460);
}

std::optional<QUrl> RelayAddressDialog::addressFrom(const QString &typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.contains(QLatin1String("://"))) {
        text.prepend(QStringLiteral("https://"));
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    if (url.path() == QLatin1String("/")) {
        url.setPath(QString());
    }
    return url;
}

void RelayAddressDialog::probe(const QUrl &base, QObject *context,
                               std::function<void(const std::optional<QJsonObject> &, const QString &)> done)
{
    // One question, one manager, owned by the context: nothing outlives what asked.
    auto *network = new QNetworkAccessManager(context);
    QUrl url = base;
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) +
                QStringLiteral("/api/system_constants"));
    QNetworkRequest request(url);
    request.setTransferTimeout(ProbeTimeoutMs);
    QNetworkReply *reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, context, [network, reply, done = std::move(done)] {
        reply->deleteLater();
        network->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt, reply->errorString());
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply->read(qint64{256} * 1024));
        if (!document.isObject() || !document.object().value(QLatin1String("slack")).isObject()) {
            done(std::nullopt, tr("the server there is not a relay"));
            return;
        }
        done(document.object(), QString());
    });
}

void RelayAddressDialog::setBusy(bool busy)
{
    m_relay->setEnabled(!busy);
    m_stream->setEnabled(!busy);
    m_buttons->setEnabled(!busy);
}

void RelayAddressDialog::connectToRelay()
{
    const std::optional<QUrl> relay = addressFrom(m_relay->text());
    if (!relay) {
        m_message->setText(tr("Enter the relay's web address, such as https://relay.example.org."));
        m_relay->setFocus();
        return;
    }
    std::optional<QUrl> stream;
    if (!m_stream->text().trimmed().isEmpty()) {
        stream = addressFrom(m_stream->text());
        if (!stream) {
            m_message->setText(tr("The real-time address is not a web address; leave it empty to use the relay's."));
            m_stream->setFocus();
            return;
        }
    }
    setBusy(true);
    m_message->setText(tr("Connecting to %1…").arg(relay->toString()));
    probe(*relay, this,
          [this, relay = *relay, stream](const std::optional<QJsonObject> &constants, const QString &error) {
              setBusy(false);
              if (!constants) {
                  m_message->setText(tr("Quillfen could not reach a relay at %1: %2.").arg(relay.toString(), error));
                  return;
              }
              QUrl realtime = relay;
              if (stream) {
                  realtime = *stream;
              } else if (const std::optional<QUrl> announced =
                             addressFrom(constants->value(QLatin1String("stream-url")).toString())) {
                  realtime = *announced;
              }
              m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), relay.toString());
              m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::streamURLKey), realtime.toString());
              m_defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey),
                                  QJsonDocument(*constants).toJson(QJsonDocument::Compact));
              m_defaults.synchronize();
              accept();
          });
}
