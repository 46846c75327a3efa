// Server HTML (post content, D-Bus text) imported into RichText, then shaped as a drop shapes it.
// Besides crashes it checks that the attribute runs cover the text exactly after every step, that
// image sizes stay bounded, and that no markup makes the import ask for a resource outside its
// document: no file is opened while the input is imported and Qt's process-wide resource provider
// is never consulted.

#include "FuzzSupport.h"
#include "RichText.h"

#include <QTextDocument>

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Set while one input is handled: any file opened then was named by the markup.
std::atomic<bool> watchingFiles{false};

[[noreturn]] void resourceRequested(const char *what, const char *name)
{
    std::fprintf(stderr, "the markup made Qt ask for a resource: %s %s\n", what, name);
    std::abort();
}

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

// Every file Qt opens goes through open64 (QFile and every image reader on it); this one stands in
// front of the C library's while an input is handled.
extern "C" int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (watchingFiles.load()) {
        resourceRequested("file", path);
    }
    using Open = int (*)(const char *, int, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    return real(path, flags, mode);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    QTextDocument::setDefaultResourceProvider(
        [](const QUrl &url) -> QVariant { resourceRequested("provider", url.toEncoded().constData()); });
    // Whatever Qt reads once for itself (fonts, plugins) is read before anything is watched.
    RichText::fromHtml(QStringLiteral("<p><b>b</b><i>i</i><code>c</code><img src=\"x\" width=\"4\">"
                                      "<table border=\"1\"><tr><td>t</td></tr></table></p>"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Whole documents beyond this size only slow the search; the D-Bus and REST caps are smaller.
    if (size > 16 * 1024) {
        return 0;
    }
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    watchingFiles.store(true);
    RichText text = RichText::fromHtml(html);
    watchingFiles.store(false);
    checkRuns(text);
    for (const RichText::Run &run : text.runs()) {
        if (run.attributes.attachment) {
            const QSizeF bounds = run.attributes.attachment->bounds;
            FUZZ_CHECK(bounds.width() <= RichText::MaxImageExtent && bounds.height() <= RichText::MaxImageExtent);
        }
    }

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
