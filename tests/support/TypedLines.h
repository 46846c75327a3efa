#pragma once

#include <unistd.h>

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>

// The lines typed on the standard input of a stand-in server run by hand, each trimmed and
// non-empty, handed to `onLine` on the event loop; reading stops at the end of the input.
class TypedLines
{
public:
    explicit TypedLines(std::function<void(const QString &)> onLine)
    {
        // By descriptor: through stdio's FILE, lines read ahead would sit where neither Qt nor the
        // notifier sees them.
        (void)m_input.open(STDIN_FILENO, QIODevice::ReadOnly);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this, onLine = std::move(onLine)] {
            // Lines that came together are all in the file's buffer now, where the notifier cannot
            // see them: each is handled before waiting for more.
            do {
                const QString line = QString::fromUtf8(m_input.readLine()).trimmed();
                if (m_input.atEnd() && line.isEmpty()) {
                    m_notifier.setEnabled(false);
                    return;
                }
                if (!line.isEmpty()) {
                    onLine(line);
                }
            } while (m_input.canReadLine());
        });
    }

private:
    QFile m_input;
    QSocketNotifier m_notifier{0, QSocketNotifier::Read};
};
