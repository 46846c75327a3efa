#include "QuillfenUpdatePrompt.h"

#include "ShellLogging.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace {

// A JSON integer of the constants; booleans and fractions are none.
std::optional<qint64> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.0e18) {
            return static_cast<qint64>(number);
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<qint64> QuillfenUpdatePrompt::parseBuild(const QString &buildNumber)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?\\d+$"));
    if (!decimal.match(buildNumber).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 build = buildNumber.toLongLong(&ok);
    return ok ? std::optional<qint64>(build) : std::nullopt;
}

QuillfenUpdatePrompt::Requirement QuillfenUpdatePrompt::requirementFor(const QVariantMap &constants,
                                                                       const QString &buildNumber)
{
    const std::optional<qint64> build = parseBuild(buildNumber);
    if (!build) {
        return Requirement::none;
    }
    const std::optional<qint64> enforced = integerOf(constants.value(QStringLiteral("enforced-lowest-build")));
    if (enforced && *enforced > *build) {
        return Requirement::enforced;
    }
    const std::optional<qint64> recommended = integerOf(constants.value(QStringLiteral("recommended-lowest-build")));
    if (recommended && *recommended > *build) {
        return Requirement::recommended;
    }
    return Requirement::none;
}

void QuillfenUpdatePrompt::evaluate(const QVariantMap &constants, const QString &buildNumber, const Actions &actions)
{
    const Requirement requirement = requirementFor(constants, buildNumber);
    if (requirement == Requirement::none) {
        return;
    }
    qCInfo(lcShell) << "The product server asks for a newer build:"
                    << (requirement == Requirement::enforced ? "enforced" : "recommended");
    QMessageBox alert;
    alert.setWindowTitle(QStringLiteral("Quillfen"));
    alert.setText(tr("A new version of Quillfen is available."));
    QPushButton *ok = alert.addButton(tr("OK"), QMessageBox::AcceptRole);
    if (requirement == Requirement::enforced) {
        alert.setIcon(QMessageBox::Critical);
        alert.setInformativeText(
            tr("This version of Quillfen is no longer supported. Please update it to keep using Quillfen."));
    } else {
        alert.setIcon(QMessageBox::Information);
        alert.setInformativeText(tr("Please update Quillfen to the latest version."));
        alert.addButton(tr("Not now"), QMessageBox::RejectRole);
    }
    alert.setDefaultButton(ok);
    // A tray application has no window in front: the alert comes forward on its own.
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);
    alert.show();
    alert.raise();
    alert.activateWindow();
    alert.exec();
    if (requirement == Requirement::enforced) {
        if (actions.openDownloadPage) {
            actions.openDownloadPage();
        }
        if (actions.quit) {
            actions.quit();
        }
        return;
    }
    if (alert.clickedButton() == ok && actions.checkForUpdates) {
        actions.checkForUpdates();
    }
}
