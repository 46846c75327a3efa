/*
 * Builds notices with a random identifier; the text constructor delegates to the default one,
 * which sets it first.
 */
#include "DummyStatus.h"

#include <QUuid>

QString makeUniqueStatusID(const QString &prefix)
{
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

DummyStatus::DummyStatus()
{
    setStatusID(makeUniqueStatusID(QStringLiteral("Dummy")));
}

DummyStatus::DummyStatus(const QString &text) : DummyStatus()
{
    setText(text);
}
