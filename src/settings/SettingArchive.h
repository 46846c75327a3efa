#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>

#include <optional>

// Archived forms of the colour and font settings. The current form is a small self-describing JSON
// record; the legacy form, read once and rewritten, is Qt's own text form
// (QColor::name(QColor::HexArgb), QFont::toString()).
template<typename T>
struct SettingArchive;

template<>
struct SettingArchive<QColor>
{
    static QByteArray encode(const QColor &color);
    static std::optional<QColor> decode(const QByteArray &data);
    static std::optional<QColor> decodeLegacy(const QByteArray &data);
};

template<>
struct SettingArchive<QFont>
{
    static QByteArray encode(const QFont &font);
    static std::optional<QFont> decode(const QByteArray &data);
    static std::optional<QFont> decodeLegacy(const QByteArray &data);
};
