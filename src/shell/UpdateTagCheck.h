#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class Status;

// The light check for a newer release: the newest tag of the source repository (an endpoint in the
// form of GitHub's list-tags answer, a JSON array of objects with "name"), named "quillfen-<version>".
// A newer version than the installed one becomes the update notice, handed to `deliver`. Every
// failure ends the check silently. Main thread.
class UpdateTagCheck : public QObject
{
    Q_OBJECT
public:
    UpdateTagCheck(QUrl tagsUrl, QString installedVersion, QObject *parent = nullptr);

    void checkForUpdate(std::function<void(const std::shared_ptr<Status> &)> deliver);

    // The version of the first tag in `body` when it is newer than `installedVersion`.
    static std::optional<QString> newerTagVersion(const QByteArray &body, const QString &installedVersion);
    // Orders versions with runs of digits compared as numbers ("1.10" after "1.9"): <0, 0 or >0.
    static int compareVersions(const QString &a, const QString &b);

Q_SIGNALS:
    // The check is over, whatever it found.
    void finished();

private:
    QUrl m_tagsUrl;
    QString m_installedVersion;
    QNetworkAccessManager *m_network = nullptr;
};
