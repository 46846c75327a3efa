/*
 * Fetches a list of tags, takes the version out of the first one and delivers a notice if it is
 * newer than the installed version. checkForUpdate() does the network part and passes the body to
 * newerTagVersion(), which parses it and relies on compareVersions() for the order. The two static
 * methods touch no object state, so they work without a network.
 */
#include "UpdateTagCheck.h"

#include "NetworkLimits.h"
#include "NewUpdateStatus.h"
#include "ShellLogging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
const QString kTagPrefix = QStringLiteral("quillfen-");
}

UpdateTagCheck::UpdateTagCheck(QUrl tagsUrl, QString installedVersion, QObject *parent)
    : QObject(parent)
    , m_tagsUrl(std::move(tagsUrl))
    , m_installedVersion(std::move(installedVersion))
    , m_network(new QNetworkAccessManager(this))
{}

int UpdateTagCheck::compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks both texts in step, taking digit runs whole and other characters one by one. For
    // "1.10" and "1.9" the "1" and "." match, then "10" is longer than "9", so the result is 1.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b[endB].isDigit()) {
                ++endB;
            }
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0')) {
                runA = runA.mid(1);
            }
            while (runB.size() > 1 && runB.front() == QLatin1Char('0')) {
                runB = runB.mid(1);
            }
            // Comparing lengths and then digits avoids converting to an integer, so a run of any
            // length cannot overflow.
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size() ? -1 : 1;
            }
            if (const int order = runA.compare(runB); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One text is used up and all before it was equal, so the one with something left is the
    // larger: "1.2" against "1.2.1" gives -1.
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

std::optional<QString> UpdateTagCheck::newerTagVersion(const QByteArray &body, const QString &installedVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // An error answer, often a JSON object, ends here, as does a body that does not parse.
    if (!document.isArray() || document.array().isEmpty()) {
        return std::nullopt;
    }
    const QJsonValue name = document.array().first().toObject().value(QLatin1String("name"));
    if (!name.isString() || !name.toString().startsWith(kTagPrefix)) {
        return std::nullopt;
    }
    const QString version = name.toString().remove(kTagPrefix);
    // An equal version is not newer, so an up-to-date program gets no notice.
    if (version.isEmpty() || compareVersions(version, installedVersion) <= 0) {
        return std::nullopt;
    }
    return version;
}

void UpdateTagCheck::checkForUpdate(std::function<void(const std::shared_ptr<Status> &)> deliver)
{
    QNetworkReply *reply = m_network->get(QNetworkRequest(m_tagsUrl));
    NetworkLimits::capReplySize(reply, NetworkLimits::RestReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, deliver = std::move(deliver)] {
        // Deferred because this code runs inside a signal of the reply itself.
        reply->deleteLater();
        const bool ok = reply->error() == QNetworkReply::NoError && !NetworkLimits::exceededSizeCap(reply);
        if (const std::optional<QString> version =
                ok ? newerTagVersion(reply->readAll(), m_installedVersion) : std::nullopt) {
            qCInfo(lcShell).noquote() << "A newer version is available:" << *version;
            auto notice = std::make_shared<NewUpdateStatus>();
            notice->setText(tr("New version of Quillfen available!"));
            if (deliver) {
                deliver(notice);
            }
        }
        // Emitted after a failure too, and after any delivery, so a listener can rely on it as the
        // end.
        Q_EMIT finished();
    });
}
