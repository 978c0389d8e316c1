/*
 * Table tests for small helpers behind lists, deletion banners and the import dialog: size text,
 * LIKE escaping, multi-selection, the next selection after a removal, and supported file names.
 * Most rows pair an input with the expected result and print a label when they fail. The selection
 * helpers for items reach ids through a callable, so a one-field struct is enough to test them.
 * LIKE escaping runs against an in-memory database, and one banner test changes the process time
 * zone and puts it back.
 */
#include "app/utils/format.h"
#include "app/utils/import_formats.h"
#include "app/utils/multi_selection.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace corvane;

namespace {

// The unit is picked from the raw byte count before rounding, so 1048575 stays in KB and reads
// 1024 KB. KB has no decimals, MB one and GB two: 1536 / 1024 = 1.5 gives 2 KB. GB is the largest
// unit, hence 5120.00 GB.
TEST(FormatBytes, Units)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2560, "3 KB"}, // 2.5 rounds away from zero
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {12897485, "12.3 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
        {5497558138880, "5120.00 GB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(EscapeLikePattern, MatchesLiterallyInSqlite)
{
    EXPECT_EQ(escapeLikePattern("plain"), "plain");
    // Percent, underscore and the backslash itself each gain one backslash; other characters pass
    // through.
    EXPECT_EQ(escapeLikePattern("50%_a\\b"), "50\\%\\_a\\\\b");

    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE t(name TEXT)");
    // The neighbours expose missing escapes: a raw 0% would also find "1000 done" and a raw
    // underscore "axb". A raw backslash would escape the closing percent and miss its own row. The
    // names are pasted into the SQL text, so they must not contain a single quote.
    for (const char *name : {"100% done", "1000 done", "a_b", "axb", "c\\d", "cd"})
        db.exec(QStringLiteral("INSERT INTO t VALUES ('%1')").arg(name).toStdString());
    auto matches = [&db](const QString &needle) {
        // The outer percent signs are joined on after escaping, so they stay wildcards. SQLite has
        // no default escape character for LIKE, hence the ESCAPE clause.
        SQLite::Statement q(db, "SELECT name FROM t WHERE name LIKE '%' || ? || '%' ESCAPE '\\' ORDER BY name");
        q.bind(1, escapeLikePattern(needle).toStdString());
        QStringList names;
        while (q.executeStep())
            names << QString::fromStdString(q.getColumn(0).getString());
        return names;
    };
    EXPECT_EQ(matches("0%"), QStringList({"100% done"}));
    EXPECT_EQ(matches("_"), QStringList({"a_b"}));
    EXPECT_EQ(matches("\\"), QStringList({"c\\d"}));
}

TEST(MultiSelectionToggle, Cases)
{
    const QStringList visible{"a", "b", "p", "c", "d", "e"}; // primary "p" at position 2
    struct Case {
        const char *what;
        bool additive;
        QStringList current;
        QStringList visible;
        QString clicked;
        QStringList expected;
    };
    // A range runs between the primary and the clicked id in visible order and leaves the primary
    // out: "p" at 2 and "e" at 5 give c, d, e. New ids follow the earlier picks. With the primary
    // out of view there is no anchor, so the clicked id is added alone. An id that is already
    // selected is removed in both modes.
    const Case cases[] = {
        {"range forward", false, {}, visible, "e", {"c", "d", "e"}},
        {"range backward", false, {}, visible, "a", {"a", "b"}},
        {"range keeps earlier picks first", false, {"a"}, visible, "d", {"a", "c", "d"}},
        {"range with primary not visible", false, {}, {"a", "b", "c"}, "c", {"c"}},
        {"additive adds", true, {"a"}, visible, "d", {"a", "d"}},
        {"primary click changes nothing", true, {"a"}, visible, "p", {"a"}},
        {"selected id is removed (additive)", true, {"a", "d"}, visible, "a", {"d"}},
        {"selected id is removed (range)", false, {"a", "d"}, visible, "d", {"a"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MultiSelection::toggle(c.additive, c.current, c.visible, "p", c.clicked), c.expected) << c.what;
}

struct Item {
    QString id;
    // Lets the tests compare whole lists and optionals of items.
    bool operator==(const Item &) const = default;
};
const auto idOf = [](const Item &i) { return i.id; };

TEST(MultiSelectionBulkTargets, Cases)
{
    const QList<Item> pool{{"a"}, {"b"}, {"c"}, {"p"}};
    const std::optional<Item> primary = Item{"p"};
    // The primary comes first and the others follow in selection order, not pool order; "gone" is
    // not in the pool and is dropped.
    EXPECT_EQ(MultiSelection::bulkTargets(idOf, pool, primary, {"c", "gone", "a"}, "a"),
              (QList<Item>{{"p"}, {"c"}, {"a"}}));
    EXPECT_EQ(MultiSelection::bulkTargets(idOf, pool, primary, {"c"}, "p"), (QList<Item>{{"p"}, {"c"}}));
    EXPECT_EQ(MultiSelection::bulkTargets(idOf, pool, primary, {"c"}, "b"), std::nullopt); // outside
    // A primary with nothing else selected forms no group, which is reported as nullopt and not as
    // a one-item list.
    EXPECT_EQ(MultiSelection::bulkTargets(idOf, pool, primary, {}, "p"), std::nullopt);
    // Without a primary there is no group either, even though the clicked item is selected.
    EXPECT_EQ(MultiSelection::bulkTargets(idOf, pool, std::optional<Item>(), {"c"}, "c"), std::nullopt);
}

TEST(MultiSelectionPrune, KeepsTheSameListWhenNothingDrops)
{
    const QStringList ids{"a", "b", "c"};
    const QStringList same = MultiSelection::pruneToVisible(ids, {"a", "b", "c", "d"});
    // Equal contents would not be enough: the result must share its data with the input, so no new
    // list was built.
    EXPECT_TRUE(same.isSharedWith(ids));
    // The order of the ids is kept, not that of the visible list.
    EXPECT_EQ(MultiSelection::pruneToVisible(ids, {"c", "a"}), QStringList({"a", "c"}));
    EXPECT_TRUE(MultiSelection::pruneToVisible({}, {"a"}).isEmpty());
}

TEST(NextSelectionAfterRemoving, Cases)
{
    const QList<Item> items{{"A"}, {"B"}, {"C"}, {"D"}};
    // The item after the removed ones is preferred, then the one before: removing B and C gives D,
    // while removing C and D gives B. An id that is not in the list gives the first item, and an
    // empty set gives none.
    const struct {
        QSet<QString> removed;
        std::optional<QString> expected;
    } cases[] = {
        {{"B"}, "C"},
        {{"D"}, "C"},
        {{"B", "C"}, "D"},
        {{"C", "D"}, "B"},
        {{"A", "B", "C", "D"}, std::nullopt},
        {{"X"}, "A"},
        {{}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto next = nextSelectionAfterRemoving(idOf, c.removed, items);
        EXPECT_EQ(next ? std::optional<QString>(next->id) : std::nullopt, c.expected)
            << QStringList(c.removed.values()).join(",").toStdString();
    }
    EXPECT_EQ(nextSelectionAfterRemoving(idOf, QSet<QString>{"A"}, QList<Item>{}), std::nullopt);
}

TEST(DeletedBannerMessage, Cases)
{
    const QDateTime now(QDate(2026, 3, 31), QTime(12, 0), Qt::UTC);
    // The countdown is 30 minus the days passed: 2 March 11:59:59 is 29 days and one second before
    // now, so 1 day is left. At 30 days the text turns to "soon". A time in the future counts as
    // today. 13:00 at +02:00 is 11:00 UTC, thus yesterday. Text that is no valid time, such as 30
    // February, drops the countdown.
    const std::pair<std::optional<QString>, const char *> cases[] = {
        {"2026-03-31 11:00:00", "This podcast was deleted today and will be permanently removed in 30 days."},
        {"2026-03-30 11:00:00", "This podcast was deleted yesterday and will be permanently removed in 29 days."},
        {"2026-03-29T12:00:00Z", "This podcast was deleted 2 days ago and will be permanently removed in 28 days."},
        {"2026-03-02 11:59:59", "This podcast was deleted 29 days ago and will be permanently removed in 1 day."},
        {"2026-03-01 12:00:00", "This podcast was deleted 30 days ago and will be permanently removed soon."},
        {"2026-01-01 00:00:00", "This podcast was deleted 89 days ago and will be permanently removed soon."},
        {"2026-04-02 09:00:00", "This podcast was deleted today and will be permanently removed in 30 days."},
        {"2026-03-30T13:00:00.250+02:00",
         "This podcast was deleted yesterday and will be permanently removed in 29 days."},
        {std::nullopt, "This podcast has been deleted."},
        {"", "This podcast has been deleted."},
        {"yesterday", "This podcast has been deleted."},
        {"2026-02-30 10:00:00", "This podcast has been deleted."},
    };
    for (const auto &[at, expected] : cases)
        EXPECT_EQ(deletedBannerMessage(at, "podcast", now), expected) << at.value_or("<none>").toStdString();
}

// deleted_at is SQLite datetime() text, which is UTC. Read as local time, a
// deletion 24.5 hours ago would show as "today" west of Greenwich.
TEST(DeletedBannerMessage, ReadsStoredTimesAsUtcWhateverTheLocalZone)
{
    // A null value means TZ was unset, which differs from empty, so the restore below can unset it
    // again.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "America/Los_Angeles");
    // The C library rereads TZ here; the same call is needed after the restore.
    tzset();
    const QDateTime now(QDate(2026, 3, 9), QTime(12, 30), Qt::UTC);
    // Noon in Los Angeles on that day is 19:00 UTC, which would leave 17.5 hours instead of 24.5.
    // The message is built before TZ is restored and checked afterwards.
    const QString message = deletedBannerMessage(QString("2026-03-08 12:00:00"), "person", now);
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    EXPECT_EQ(message, "This person was deleted yesterday and will be permanently removed in 29 days.");
    EXPECT_EQ(parseStoredUtcTime("2026-03-08 12:00:00"), QDateTime(QDate(2026, 3, 8), QTime(12, 0), Qt::UTC));
}

TEST(ImportFormats, Lists)
{
    EXPECT_EQ(importAllAudioFormats(), "MP3, WAV, M4A, AAC, FLAC, OGG");
    EXPECT_EQ(importAllVideoFormats(), "MP4, MOV, M4V");
    EXPECT_EQ(importPromptAudioFormats(), "MP3, WAV, M4A");
    // Six audio and three video extensions.
    EXPECT_EQ(supportedImportExtensions().size(), 9);
    // Case does not matter, and a dot in a folder name is not taken for the extension.
    for (const char *name : {"Show.MP3", "/tmp/a.b/clip.mov", "x.Flac"})
        EXPECT_TRUE(isSupportedImportFile(name)) << name;
    // The last extension decides, so archive.mp3.zip is refused, and a bare "mp3" has no extension
    // at all.
    for (const char *name : {"show.aiff", "mp3", "archive.mp3.zip", ""})
        EXPECT_FALSE(isSupportedImportFile(name)) << name;
}

} // namespace
