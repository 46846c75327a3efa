#include "IRCLineReader.h"

#include <QStringDecoder>

IRCLineReader::IRCLineReader(qsizetype maxLineLength) : m_maxLineLength(maxLineLength)
{}

QList<QByteArray> IRCLineReader::append(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    // A CR at the end of the buffer may pair with an LF at the start of this read, so the search
    // starts one byte back.
    qsizetype searchFrom = std::max<qsizetype>(0, m_buffer.size() - 1);
    m_buffer.append(bytes.data(), bytes.size());
    qsizetype start = 0;
    while (true) {
        const qsizetype end = m_buffer.indexOf("\r\n", std::max(start, searchFrom));
        if (end < 0) {
            break;
        }
        if (m_discarding) {
            m_discarding = false;
        } else {
            lines.append(m_buffer.sliced(start, end - start));
        }
        start = end + 2;
    }
    m_buffer.remove(0, start);
    if (m_buffer.size() > m_maxLineLength) {
        if (!m_discarding) {
            ++m_droppedLines;
        }
        m_discarding = true;
        // Keep a trailing CR: it may begin the line end that closes the dropped line.
        const bool keepCr = m_buffer.endsWith('\r');
        m_buffer.clear();
        if (keepCr) {
            m_buffer.append('\r');
        }
    }
    return lines;
}

void IRCLineReader::clear()
{
    m_buffer.clear();
    m_discarding = false;
}

QString IRCLineReader::decodeLine(QByteArrayView line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(line);
    if (decoder.hasError()) {
        return QString::fromLatin1(line);
    }
    return text;
}
