#pragma once

#include <QString>
#include <QStringList>

// What the user does not want to see rain: authors ("name@server", or a bare name where the
// service has no servers), whole servers and words. A value built from the stored lists; it answers
// for one status at a time what the settings store tells of it. Any thread once built.
class MuteFilter
{
public:
    // What a status is judged by.
    struct Subject
    {
        QString author; // as authorOfStatus gives it; empty without an author
        QString server; // the author's server; empty where the service has none
        QString text;   // plain text: the content warning and the text
    };

    MuteFilter() = default;
    MuteFilter(const QStringList &authors, const QStringList &servers, const QStringList &words);

    bool isEmpty() const { return m_authors.isEmpty() && m_servers.isEmpty() && m_words.isEmpty(); }
    bool mutes(const Subject &subject) const;

    // The stored forms. An author loses its leading at-sign and case, its server is normalised as
    // below; a server is a host name in lower case, its international form spelled out ("https://",
    // a path, a leading "@" or "*." are dropped); a word is trimmed. Empty when nothing is left.
    static QString normalizedAuthor(const QString &author);
    static QString normalizedServer(const QString &server);
    static QString normalizedWord(const QString &word);
    // Whether `word` stands in `text` as a whole word (or words): case and composition ignored,
    // white space of any kind and length alike, word boundaries by Unicode's rules, so it also
    // finds a word between ideographs.
    static bool containsWord(const QString &text, const QString &word);

private:
    static QString folded(const QString &text);
    static bool containsFoldedWord(const QString &foldedText, const QString &foldedWord);

    QStringList m_authors; // normalised
    QStringList m_servers; // normalised
    QStringList m_words;   // folded
};
