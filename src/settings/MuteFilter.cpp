#include "MuteFilter.h"

#include <QTextBoundaryFinder>
#include <QUrl>

MuteFilter::MuteFilter(const QStringList &authors, const QStringList &servers, const QStringList &words)
{
    for (const QString &author : authors) {
        const QString normalized = normalizedAuthor(author);
        if (!normalized.isEmpty()) {
            m_authors.append(normalized);
        }
    }
    for (const QString &server : servers) {
        const QString normalized = normalizedServer(server);
        if (!normalized.isEmpty()) {
            m_servers.append(normalized);
        }
    }
    for (const QString &word : words) {
        const QString normalized = folded(normalizedWord(word));
        if (!normalized.isEmpty()) {
            m_words.append(normalized);
        }
    }
}

bool MuteFilter::mutes(const Subject &subject) const
{
    if (isEmpty()) {
        return false;
    }
    if (!subject.author.isEmpty() && m_authors.contains(normalizedAuthor(subject.author))) {
        return true;
    }
    if (!subject.server.isEmpty() && !m_servers.isEmpty()) {
        const QString server = normalizedServer(subject.server);
        for (const QString &muted : m_servers) {
            // A server goes with its subdomains, as a domain block does.
            if (server == muted || server.endsWith(QLatin1Char('.') + muted)) {
                return true;
            }
        }
    }
    if (!m_words.isEmpty() && !subject.text.isEmpty()) {
        const QString text = folded(subject.text);
        for (const QString &word : m_words) {
            if (containsFoldedWord(text, word)) {
                return true;
            }
        }
    }
    return false;
}

QString MuteFilter::normalizedAuthor(const QString &author)
{
    QString name = author.trimmed();
    if (name.startsWith(QLatin1Char('@'))) {
        name.remove(0, 1);
    }
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at < 0) {
        return name.toCaseFolded();
    }
    const QString server = normalizedServer(name.mid(at + 1));
    const QString handle = name.left(at).toCaseFolded();
    if (handle.isEmpty() || server.isEmpty()) {
        return {};
    }
    return handle + QLatin1Char('@') + server;
}

QString MuteFilter::normalizedServer(const QString &server)
{
    QString host = server.trimmed();
    if (host.contains(QLatin1String("://"))) {
        host = QUrl(host).host();
    } else {
        host = host.section(QLatin1Char('/'), 0, 0);
    }
    while (host.startsWith(QLatin1Char('@')) || host.startsWith(QLatin1Char('.'))) {
        host.remove(0, 1);
    }
    if (host.startsWith(QLatin1String("*."))) {
        host.remove(0, 2);
    }
    while (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    // One spelling for an international name, whether it came in its ASCII form or not.
    const QByteArray ace = QUrl::toAce(host);
    const QString unicode = ace.isEmpty() ? host : QUrl::fromAce(ace);
    return unicode.toCaseFolded();
}

QString MuteFilter::normalizedWord(const QString &word)
{
    return word.simplified();
}

bool MuteFilter::containsWord(const QString &text, const QString &word)
{
    const QString foldedWord = folded(normalizedWord(word));
    return !foldedWord.isEmpty() && containsFoldedWord(folded(text), foldedWord);
}

QString MuteFilter::folded(const QString &text)
{
    // Qt folds one character to one; the sharp s is the common one that folds to two. Any run of
    // white space is one space, so words match across line breaks.
    QString result = text.normalized(QString::NormalizationForm_C).toCaseFolded().simplified();
    result.replace(QChar(0x00DF), QLatin1String("ss"));
    result.replace(QChar(0x1E9E), QLatin1String("ss"));
    return result;
}

bool MuteFilter::containsFoldedWord(const QString &foldedText, const QString &foldedWord)
{
    qsizetype from = foldedText.indexOf(foldedWord);
    if (from < 0) {
        return false;
    }
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Word, foldedText);
    const auto atBoundary = [&boundaries](qsizetype position) {
        boundaries.setPosition(position);
        return boundaries.isAtBoundary();
    };
    while (from >= 0) {
        if (atBoundary(from) && atBoundary(from + foldedWord.size())) {
            return true;
        }
        from = foldedText.indexOf(foldedWord, from + 1);
    }
    return false;
}
