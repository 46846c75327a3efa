#pragma once

#include <QValidator>

#include <functional>

// Keeps a port field to a number from 1 to 65535: an edit is accepted when the text is empty or
// one such integer, otherwise it beeps and is refused. Owned by the field it is installed on.
class OnlyPortValueFormatter : public QValidator
{
    Q_OBJECT

public:
    explicit OnlyPortValueFormatter(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    static bool isPartialStringValid(const QString &text);

    // What a refused edit does; the system beep by default.
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

private:
    std::function<void()> m_beep;
};
