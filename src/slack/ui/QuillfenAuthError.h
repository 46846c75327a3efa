#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <optional>

// Why the relay's log-in page did not give us a Slack workspace: it answered with an error
// (`refused`: its code, perhaps a message for the user and a help page), or it came back without
// the tokens a sign-in needs (`missingTokens`). A value type.
class QuillfenAuthError
{
    Q_DECLARE_TR_FUNCTIONS(QuillfenAuthError)
public:
    enum Kind
    {
        refused,
        missingTokens,
    };

    // `helpURL` is kept only when it is an http(s) address with a host.
    static QuillfenAuthError makeRefused(QString code, std::optional<QString> message = std::nullopt,
                                         std::optional<QUrl> helpURL = std::nullopt);
    static QuillfenAuthError makeMissingTokens();

    Kind kind() const { return m_kind; }
    const QString &code() const { return m_code; }                      // refused
    const std::optional<QString> &message() const { return m_message; } // refused
    const std::optional<QUrl> &helpURL() const { return m_helpURL; }    // refused

    // The server's message when it sent a non-empty one, otherwise our sentence about the case.
    QString localizedDescription() const;

    bool operator==(const QuillfenAuthError &) const = default;

private:
    explicit QuillfenAuthError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_code;
    std::optional<QString> m_message;
    std::optional<QUrl> m_helpURL;
};
