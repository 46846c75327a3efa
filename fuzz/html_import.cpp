// Server HTML (post content, D-Bus text) imported into RichText, then shaped as a drop shapes it.
// Besides crashes it checks that the attribute runs cover the text exactly after every step.

#include "FuzzSupport.h"
#include "RichText.h"

#include <cstdint>

namespace {

void checkRuns(const RichText &text)
{
    int covered = 0;
    for (const RichText::Run &run : text.runs()) {
        FUZZ_CHECK(run.start == covered);
        FUZZ_CHECK(run.length > 0);
        covered += run.length;
        if (run.attributes.attachment) {
            FUZZ_CHECK(text.string().at(run.start) == QChar(RichText::AttachmentCharacter));
        }
    }
    FUZZ_CHECK(covered == text.length());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Whole documents beyond this size only slow the search; the D-Bus and REST caps are smaller.
    if (size > 16 * 1024) {
        return 0;
    }
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RichText text = RichText::fromHtml(html);
    checkRuns(text);

    RichText shaped = text.detachedAttachments();
    FUZZ_CHECK(shaped.string() == text.string());
    checkRuns(shaped);
    shaped.removeNewLines();
    checkRuns(shaped);
    FUZZ_CHECK(shaped.length() == text.length());
    shaped.removeLinks();
    checkRuns(shaped);
    shaped.removeColors();
    shaped.resizeImagesWithHeight(16);
    shaped.replaceImagesWithPlaceholdersWithHeight(16);
    checkRuns(shaped);

    // Cutting and splicing keep the runs whole too.
    if (shaped.length() > 1) {
        const int middle = shaped.length() / 2;
        RichText spliced = shaped.mid(0, middle);
        spliced.append(shaped.mid(middle, shaped.length() - middle));
        checkRuns(spliced);
        FUZZ_CHECK(spliced.string() == shaped.string());
    }
    return 0;
}
