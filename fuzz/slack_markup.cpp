// Slack message markup rendered to HTML and rich text against a warm workspace cache. Besides
// crashes and hangs it checks that the output stays within a fixed multiple of the input, that the
// only markup in the HTML is the line breaks, formatting, code, links and pictures the renderer
// writes itself, properly nested, and that the rich text's runs cover it exactly.

#include "FuzzSupport.h"
#include "SlackInfoCache.h"
#include "SlackMessageText.h"
#include "SlackRecords.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringView>
#include <QTemporaryDir>

#include <cstdint>

namespace {

const QString Team = QStringLiteral("T1");
SlackInfoCache *cache = nullptr;
const SlackMessageText::NameMap userNames{{QStringLiteral("U1"), QStringLiteral("alice")},
                                          {QStringLiteral("U2"), QStringLiteral("&lt;b&gt;")}};
const SlackMessageText::NameMap channelNames{{QStringLiteral("C1"), QStringLiteral("general")}};
const SlackMessageText::NameMap userGroupNames{{QStringLiteral("S1"), QStringLiteral("oncall")}};

// Per input character at most a picture of a three-character ":x:" or a percent-encoded URL
// character with its escaped display text; a quadratic blow-up breaks it at once.
constexpr qsizetype GrowthPerCharacter = 24;
constexpr qsizetype GrowthConstant = 64;

void setUpCache()
{
    static QTemporaryDir dir;
    cache = new SlackInfoCache(dir.filePath(QStringLiteral("SlackCache")));
    SlackInfoCache::Snapshot snapshot;
    snapshot.teamId = Team;
    snapshot.updatedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    snapshot.users = {
        {QStringLiteral("U3"), QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("Caz"), std::nullopt}};
    for (const char *name : {"a", "b", "+1", "skin-tone-22", "x'y", "party-parrot"}) {
        snapshot.emoji.append({QString::fromLatin1(name), QUrl(QStringLiteral("https://e.example/") +
                                                               QString::fromLatin1(name) + QStringLiteral(".png"))});
    }
    snapshot.emoji.append({QStringLiteral("q"), QUrl(QStringLiteral("https://e.example/\"q\".png"))});
    snapshot.channels = QList<SlackChannel>{{QStringLiteral("C2"), QStringLiteral("random"), false, true}};
    snapshot.userGroups =
        QList<SlackUserGroup>{{QStringLiteral("S2"), QStringLiteral("Design"), QStringLiteral("design")}};
    QDir().mkpath(cache->directory());
    QSaveFile file(cache->fileFor(Team));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(file.commit());
    FUZZ_CHECK(cache->emojiURL(QStringLiteral("a"), Team).has_value());
}

// Every "<" in the HTML opens or closes one of the renderer's own elements, which nest properly
// (a link holds text only), and every attribute value is closed by the first double quote after it.
void checkOwnMarkupOnly(const QString &html)
{
    struct Style
    {
        QLatin1String name, opening, closing;
    };
    static const Style styles[] = {
        {QLatin1String("b"), QLatin1String("<b>"), QLatin1String("</b>")},
        {QLatin1String("i"), QLatin1String("<i>"), QLatin1String("</i>")},
        {QLatin1String("s"), QLatin1String("<s>"), QLatin1String("</s>")},
        {QLatin1String("code"), QLatin1String("<code>"), QLatin1String("</code>")},
    };
    QStringList open;
    for (qsizetype i = html.indexOf(QLatin1Char('<')); i >= 0; i = html.indexOf(QLatin1Char('<'), i + 1)) {
        const QStringView rest = QStringView(html).mid(i);
        if (rest.startsWith(QLatin1String("<br>"))) {
            continue;
        }
        bool style = false;
        for (const Style &element : styles) {
            if (rest.startsWith(element.opening)) {
                FUZZ_CHECK(!open.contains(QLatin1String("a")));
                open.append(element.name);
                style = true;
            } else if (rest.startsWith(element.closing)) {
                FUZZ_CHECK(!open.isEmpty() && open.takeLast() == element.name);
                style = true;
            }
        }
        if (style) {
            continue;
        }
        if (rest.startsWith(QLatin1String("</a>"))) {
            FUZZ_CHECK(!open.isEmpty() && open.takeLast() == QLatin1String("a"));
            continue;
        }
        qsizetype valueStart = 0;
        if (rest.startsWith(QLatin1String("<a href=\""))) {
            FUZZ_CHECK(!open.contains(QLatin1String("a")));
            open.append(QStringLiteral("a"));
            valueStart = 9;
        } else if (rest.startsWith(QLatin1String("<img src=\""))) {
            valueStart = 10;
        } else {
            FUZZ_CHECK(!"markup the renderer did not write");
        }
        const qsizetype quote = rest.indexOf(QLatin1Char('"'), valueStart);
        FUZZ_CHECK(quote > 0 && quote + 1 < rest.size() && rest.at(quote + 1) == QLatin1Char('>'));
        FUZZ_CHECK(!rest.mid(valueStart, quote - valueStart).contains(QLatin1Char('<')));
    }
    FUZZ_CHECK(open.isEmpty());
}

void checkRuns(const RichText &text)
{
    int covered = 0;
    for (const RichText::Run &run : text.runs()) {
        FUZZ_CHECK(run.start == covered);
        FUZZ_CHECK(run.length > 0);
        covered += run.length;
    }
    FUZZ_CHECK(covered == text.length());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    setUpCache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Slack caps a message at 40,000 characters; longer inputs only slow the search.
    if (size > 48 * 1024) {
        return 0;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QString html = SlackMessageText::renderHTML(text, Team, userNames, channelNames, userGroupNames, cache);
    FUZZ_CHECK(html.size() <= GrowthPerCharacter * text.size() + GrowthConstant);
    checkOwnMarkupOnly(html);

    const RichText rich =
        SlackMessageText::renderAttributed(text, Team, userNames, channelNames, userGroupNames, cache);
    checkRuns(rich);
    FUZZ_CHECK(rich.length() <= html.size());

    for (const QString &prefix : {QStringLiteral("@"), QStringLiteral("#"), QStringLiteral("!subteam^")}) {
        QStringList ids = SlackMessageText::referencedIds(text, prefix);
        FUZZ_CHECK(ids.size() <= text.count(QLatin1Char('<')));
        FUZZ_CHECK(ids.removeDuplicates() == 0);
    }
    const QStringList missing = SlackMessageText::missingUserIds(text, QStringLiteral("U9"), Team, userNames, cache);
    FUZZ_CHECK(!missing.isEmpty() && missing.contains(QStringLiteral("U9")));
    FUZZ_CHECK(!missing.contains(QStringLiteral("U1")) && !missing.contains(QStringLiteral("U3")));
    return 0;
}
