#pragma once

#include <QStringView>

class QCollator;

// The order people expect of names: runs of digits compare by value ("dev9" before "dev10",
// leading zeros ignored), the text between them through `collator` without regard to case. The
// collator's own numeric mode and case setting do nothing under the C locale, hence the work here.
// Negative, zero or positive, like QString::compare.
int naturalCompare(QStringView a, QStringView b, const QCollator &collator);
