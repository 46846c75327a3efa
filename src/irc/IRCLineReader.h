#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts the bytes of a connection into CR LF lines across reads: the bytes after the last line end
// wait for the next read. A line that grows past `maxLineLength` without a line end is dropped up to
// its line end, so a server that never ends a line cannot make the buffer grow without bound.
// Owned by one connection and used on its thread only.
class IRCLineReader
{
public:
    // Far above the 512 bytes of a standard line and the 8 KiB that tagged lines may reach.
    static constexpr qsizetype DefaultMaxLineLength = qsizetype{64} * 1024;

    explicit IRCLineReader(qsizetype maxLineLength = DefaultMaxLineLength);

    // Appends `bytes` and returns every line completed by them, without their CR LF, in order.
    QList<QByteArray> append(QByteArrayView bytes);

    qsizetype bufferedBytes() const { return m_buffer.size(); }
    // How many over-long lines were dropped so far.
    int droppedLines() const { return m_droppedLines; }
    void clear();

    // UTF-8 when the bytes are valid UTF-8, Latin-1 otherwise, so no line is lost to its encoding.
    static QString decodeLine(QByteArrayView line);

private:
    QByteArray m_buffer;
    qsizetype m_maxLineLength;
    bool m_discarding = false; // inside an over-long line: skip up to its line end
    int m_droppedLines = 0;
};
