#include "OnlyPortValueFormatter.h"

#include <QApplication>

OnlyPortValueFormatter::OnlyPortValueFormatter(QObject *parent)
    : QValidator(parent), m_beep([] { QApplication::beep(); })
{}

bool OnlyPortValueFormatter::isPartialStringValid(const QString &text)
{
    if (text.isEmpty()) {
        return true;
    }
    if (text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        return false;
    }
    const int value = text.toInt();
    return value >= 1 && value <= 65535;
}

QValidator::State OnlyPortValueFormatter::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos)
    if (isPartialStringValid(input)) {
        return Acceptable;
    }
    if (m_beep) {
        m_beep();
    }
    return Invalid;
}
