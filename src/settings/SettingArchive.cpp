/*
 * Turns colours and fonts into compact JSON records and back. Both decode methods first pass the
 * bytes through record, which checks the class name and version, and then check the members
 * themselves. Bytes in Qt's older text form are not a JSON object, so decode returns nothing for
 * them and the caller can try decodeLegacy next. Failure is reported as an empty optional, with no
 * partly filled value.
 */
#include "SettingArchive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString ClassKey = QStringLiteral("class");
const QString VersionKey = QStringLiteral("version");

std::optional<QJsonObject> record(const QByteArray &data, const QString &className)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // A missing class reads as an empty string and a missing or non-numeric version as 0, so
    // neither passes. A colour record offered to the font decoder is refused here too.
    if (object.value(ClassKey).toString() != className || object.value(VersionKey).toInt() != 1) {
        return std::nullopt;
    }
    return object;
}

} // namespace

QByteArray SettingArchive<QColor>::encode(const QColor &color)
{
    // Plain RGB keeps the four components within 0 to 1, the range decode insists on, even if the
    // colour was built as HSV or CMYK.
    const QColor rgb = color.toRgb();
    const QJsonObject object{
        {ClassKey, QStringLiteral("QColor")},
        {VersionKey, 1},
        {QStringLiteral("rgba"), QJsonArray{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QColor> SettingArchive<QColor>::decode(const QByteArray &data)
{
    const std::optional<QJsonObject> object = record(data, QStringLiteral("QColor"));
    if (!object) {
        return std::nullopt;
    }
    const QJsonArray rgba = object->value(QStringLiteral("rgba")).toArray();
    // An absent or non-array "rgba" becomes an empty array and is refused here.
    if (rgba.size() != 4) {
        return std::nullopt;
    }
    float components[4];
    for (int i = 0; i < 4; ++i) {
        if (!rgba.at(i).isDouble()) {
            return std::nullopt;
        }
        const double value = rgba.at(i).toDouble();
        // Out-of-range values are refused, not clamped: [1.2, 0, 0, 1] gives nothing, while [1, 0,
        // 0, 1] gives opaque red.
        if (value < 0.0 || value > 1.0) {
            return std::nullopt;
        }
        components[i] = static_cast<float>(value);
    }
    return QColor::fromRgbF(components[0], components[1], components[2], components[3]);
}

std::optional<QColor> SettingArchive<QColor>::decodeLegacy(const QByteArray &data)
{
    // In this form alpha comes first: "#80ff0000" is red at about half opacity.
    const QColor color = QColor::fromString(QString::fromUtf8(data).trimmed());
    if (!color.isValid()) {
        return std::nullopt;
    }
    return color;
}

QByteArray SettingArchive<QFont>::encode(const QFont &font)
{
    const QJsonObject object{
        {ClassKey, QStringLiteral("QFont")},
        {VersionKey, 1},
        {QStringLiteral("family"), font.family()},
        {QStringLiteral("pointSize"), font.pointSizeF()},
        {QStringLiteral("weight"), static_cast<int>(font.weight())},
        {QStringLiteral("italic"), font.italic()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QFont> SettingArchive<QFont>::decode(const QByteArray &data)
{
    const std::optional<QJsonObject> object = record(data, QStringLiteral("QFont"));
    if (!object) {
        return std::nullopt;
    }
    const QString family = object->value(QStringLiteral("family")).toString();
    const double pointSize = object->value(QStringLiteral("pointSize")).toDouble();
    const int weight = object->value(QStringLiteral("weight")).toInt(QFont::Normal);
    // A missing family or size reads as empty or 0 and is refused, but a missing weight has
    // already become Normal. 1 to 1000 is the weight range QFont accepts.
    if (family.isEmpty() || pointSize <= 0.0 || weight < 1 || weight > 1000) {
        return std::nullopt;
    }
    QFont font(family);
    // QFont reads commas and quotes as a list of quoted families: ",X" or "'a'," come back as another
    // family (or none), and such a font would be saved as a record that no longer reads back.
    if (font.family().isEmpty() || font.family() != family) {
        return std::nullopt;
    }
    font.setPointSizeF(pointSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(object->value(QStringLiteral("italic")).toBool());
    return font;
}

std::optional<QFont> SettingArchive<QFont>::decodeLegacy(const QByteArray &data)
{
    QFont font;
    if (!font.fromString(QString::fromUtf8(data)) || font.family().isEmpty()) {
        return std::nullopt;
    }
    return font;
}
