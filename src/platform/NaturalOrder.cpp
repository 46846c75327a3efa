#include "NaturalOrder.h"

#include <QCollator>

namespace {

// The end of the run of digits or of non-digits that starts at `from`.
qsizetype runEnd(QStringView text, qsizetype from)
{
    const bool digits = text[from].isDigit();
    qsizetype end = from;
    while (end < text.size() && text[end].isDigit() == digits) {
        ++end;
    }
    return end;
}

QStringView withoutLeadingZeros(QStringView number)
{
    while (number.size() > 1 && number.front() == u'0') {
        number = number.sliced(1);
    }
    return number;
}

} // namespace

int naturalCompare(QStringView a, QStringView b, const QCollator &collator)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype endA = runEnd(a, i);
        const qsizetype endB = runEnd(b, j);
        const QStringView partA = a.sliced(i, endA - i);
        const QStringView partB = b.sliced(j, endB - j);
        int result = 0;
        if (partA.front().isDigit() && partB.front().isDigit()) {
            const QStringView numberA = withoutLeadingZeros(partA);
            const QStringView numberB = withoutLeadingZeros(partB);
            result = numberA.size() != numberB.size() ? (numberA.size() < numberB.size() ? -1 : 1)
                                                      : numberA.compare(numberB);
        } else {
            // Folded first: some collators (the C locale's) tell case apart whatever they are asked.
            result = collator.compare(partA.toString().toCaseFolded(), partB.toString().toCaseFolded());
        }
        if (result != 0) {
            return result;
        }
        i = endA;
        j = endB;
    }
    return static_cast<int>(i < a.size()) - static_cast<int>(j < b.size());
}
