// The archived colour and font settings, current and legacy forms, as read from defaults.json.
// Besides crashes it checks that whatever was read is written in a form that reads back the same,
// so a setting survives being migrated and saved again.

#include "FuzzSupport.h"
#include "SettingArchive.h"

#include <cstdint>

namespace {

void checkColor(const QColor &color)
{
    const std::optional<QColor> again = SettingArchive<QColor>::decode(SettingArchive<QColor>::encode(color));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->rgba64() == color.toRgb().rgba64());
}

void checkFont(const QFont &font)
{
    const std::optional<QFont> again = SettingArchive<QFont>::decode(SettingArchive<QFont>::encode(font));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->family() == font.family());
    FUZZ_CHECK(again->pointSizeF() == font.pointSizeF());
    FUZZ_CHECK(again->weight() == font.weight());
    FUZZ_CHECK(again->italic() == font.italic());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const std::optional<QColor> color = SettingArchive<QColor>::decode(bytes)) {
        checkColor(*color);
    }
    if (const std::optional<QColor> color = SettingArchive<QColor>::decodeLegacy(bytes)) {
        checkColor(*color);
    }
    if (const std::optional<QFont> font = SettingArchive<QFont>::decode(bytes)) {
        checkFont(*font);
    }
    // A legacy font only has to survive without a crash: its pixel-size form has no point size to
    // carry over.
    SettingArchive<QFont>::decodeLegacy(bytes);
    return 0;
}
