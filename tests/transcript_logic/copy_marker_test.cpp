/*
 * Checks the marker appended to copied text, the word limits for edits and the equality of edit
 * records. A marked copy is the text, the marker line, an optional title and an eight-digit id,
 * with a bullet separator before the title and before the id. The id is read from the very end of
 * the string, and stripping cuts only when such an id is there.
 */
#include "editor_ui/selection/correct_validation.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/selection/text_edit.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace corvane::ui;

namespace {

const QString kMarker = QStringLiteral("\n\nFrom Corvane Studio");
const QString kSep = QStringLiteral(" \u2022 ");

// The title is trimmed, and a blank one is left out along with its separator: "  Episode 4 " gives
// marker, bullet, Episode 4, bullet, id, while "   " gives marker, bullet, id. The text itself is
// not trimmed.
TEST(CopyMarker, EmbedThenExtractAndStripRoundTrip)
{
    struct Row {
        const char *name;
        QString text;
        QString title;
        QString expectedSuffix;
    };
    const Row rows[] = {
        {"titled", "[Ann]\nhello there", "  Episode 4 ", kMarker + kSep + "Episode 4" + kSep + "0a1b2c3d"},
        {"blank title", "hello", "   ", kMarker + kSep + "0a1b2c3d"},
        {"empty text", "", "T", kMarker + kSep + "T" + kSep + "0a1b2c3d"},
        {"text holds the marker", "quote: " + kMarker + " end", "", kMarker + kSep + "0a1b2c3d"},
        {"title holds the marker", "words", "x" + kMarker, kMarker + kSep + "x" + kMarker + kSep + "0a1b2c3d"},
        {"trailing space kept", "words \n", "", kMarker + kSep + "0a1b2c3d"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString embedded = embedCopyMarker(row.text, QStringLiteral("0a1b2c3d"), row.title);
        EXPECT_EQ(embedded, row.text + row.expectedSuffix);
        EXPECT_EQ(extractCopyId(embedded), QStringLiteral("0a1b2c3d"));
        // Cut at the last marker: a title holding the marker text keeps the
        // part before it.
        const QString stripped = stripInEditorCopyMarker(embedded);
        if (row.title.contains(kMarker))
            EXPECT_EQ(stripped, row.text + kMarker + kSep + "x");
        else
            EXPECT_EQ(stripped, row.text);
    }
}

// A valid ending is the separator, eight lower-case hexadecimal digits and nothing more, with the
// marker somewhere before it. Failing that, stripping returns its input unchanged, even if a
// marker stands in it.
TEST(CopyMarker, ForeignOrDamagedTextHasNoIdAndStaysAsItIs)
{
    const QString id = QStringLiteral("deadbeef");
    const QString cases[] = {
        "",
        id,                                       // too short
        kSep + id,                                // no marker text anywhere
        "hello" + kSep + id,                      // no marker text anywhere
        "x" + kMarker + kSep + "DEADBEEF",        // upper-case digits
        "x" + kMarker + kSep + "deadbee",         // seven digits
        "x" + kMarker + kSep + "deadbeeg",        // not hexadecimal
        "x" + kMarker + kSep + "Title" + id,      // title run into the id
        "x" + kMarker + " \u2022" + id,           // lost space
        "x" + kMarker + kSep + id + "\n",         // something after the id
        "x" + kMarker + kSep + id + " ",          //
        "x" + kMarker,                            // marker without an id
    };
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(extractCopyId(text), std::nullopt);
        EXPECT_EQ(stripInEditorCopyMarker(text), text);
    }
    // The marker text need not stand right before the id.
    EXPECT_EQ(extractCopyId(kMarker + " and more" + kSep + id), id);
}

TEST(CopyMarker, GeneratedIdsAreEightLowerHexDigitsAndVary)
{
    QSet<QString> seen;
    QSet<QChar> digits;
    for (int i = 0; i < 200; ++i) {
        const QString id = generateCopyId();
        ASSERT_EQ(id.size(), 8);
        for (const QChar c : id) {
            ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << id.toStdString();
            digits.insert(c);
        }
        // Each generated id must also be readable, so the generator and extractCopyId have to
        // agree on the format.
        EXPECT_EQ(extractCopyId(embedCopyMarker(QStringLiteral("w"), id, QString())), id);
        seen.insert(id);
    }
    // Random ids may repeat by chance, so up to four duplicates among the 200 are let through.
    EXPECT_GT(seen.size(), 195);   // 32 random bits each
    EXPECT_EQ(digits.size(), 16); // every digit turns up in 1,600 draws
}

// Only white space separates words, so "one,two" is one word. Both limits are inclusive: four
// words are too many for a correction but fit the paste limit, and five is the last count that
// does.
TEST(EditLimits, WordCountsAndLimits)
{
    struct Row {
        QString text;
        int words;
    };
    const Row rows[] = {
        {"", 0},
        {"   ", 0},
        {"\n", 0},
        {" one  two\tthree\n", 3},
        {"one,two", 1},
        {"one, two", 2},
        {"a\u00a0b\u2003c", 3}, // no-break and em spaces split too
        {"a b c d", 4},
        {"a b c d e", 5},
        {"a b c d e f", 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(countSelectionWords(row.text), row.words);
        // Empty and blank text count zero words and so pass both limits; a caller that needs some
        // text has to check for that itself.
        EXPECT_EQ(isWithinCorrectWordLimit(row.text), row.words <= 3);
        EXPECT_EQ(isWithinInpaintPasteLimit(row.text), row.words <= 5);
    }
}

TEST(TextEditRecord, EqualityAndHashIgnoreTheOptionalDetails)
{
    const QDateTime at(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
    TextEdit a;
    a.segmentIndex = 2;
    a.range = {4, 9};
    a.insertedText = QStringLiteral("hello");
    a.timestamp = at;
    TextEdit b = a;
    b.groupIds = QList<quint64>{7};
    b.previewCount = 3;
    b.selectedPreview = 1;
    b.tagTooltip = QStringLiteral("tip");
    b.correctedRange = TextRange{0, 2};
    EXPECT_EQ(a, b);
    // Equal records must hash alike, or a QHash or QSet could miss them. Since == leaves these
    // details out, the hash has to leave them out too.
    EXPECT_EQ(qHash(a), qHash(b));

    TextEdit later = a;
    later.timestamp = at.addMSecs(1);
    EXPECT_NE(a, later);
    TextEdit otherRange = a;
    otherRange.range.end = 10;
    EXPECT_NE(a, otherRange);
    TextEdit utc = a;
    // QDateTime's own == compares instants and would call these equal, so the record has to
    // compare more than the instant.
    utc.timestamp = at.toUTC(); // same instant, other time zone flag
    EXPECT_NE(a, utc);
}

} // namespace
