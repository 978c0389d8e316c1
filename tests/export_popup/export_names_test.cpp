// File names, durations, size estimates, option readers and frame rates of
// the export popup: pure functions, checked with tables.

#include "app/services/export/export_names.h"
#include "app/views/overlays/export_options.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>

namespace corvane::testing {

namespace {

// Compares each helper's result with a value worked out by hand, so a failing row names one input.
// The tests share no state and need no order. units() builds names of an exact UTF-16 length,
// which lets the length limits be hit to the unit. Just the last test uses the disk: a free bundle
// name depends on what the folder holds, so touch() plants the files that block a name in a
// temporary folder.
QString units(int n, QChar c = u'a') { return QString(n, c); }

// ASSERT_TRUE needs a void function and leaves just this helper when it fails; the calling test
// goes on.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not ours");
}

} // namespace

TEST(ExportNamesTest, SanitizedNamesAreSafeSingleFileNames)
{
    // The fallback has two uses: it replaces a name of which nothing is left ("..."), and it goes
    // between stem and extension of a Windows device name ("lpt3.mp3" gives "lpt3 export.mp3").
    // COM10 stays because those device names end at digit 9. Dots are dropped at the ends, not
    // inside: "Show/../Ep 1" keeps its pair once the slashes have become blanks.
    const struct {
        const char *in;
        const char *fallback;
        const char *out;
    } cases[] = {
        {"  a:b  ", "export", "a b"},
        {"..hidden", "export", "hidden"},
        {". .hidden", "export", "hidden"}, // leading dots go before the trim, so no blank is left in front
        {"name . . ", "export", "name"},
        {"...", "export", "export"},
        {"...", "timeline", "timeline"},
        {"COM10", "export", "COM10"},
        {"lpt3.mp3", "export", "lpt3 export.mp3"},
        {"con", "export", "con export"},
        {"Aux.notes", "export", "Aux export.notes"},
        {"a<b>c|d?e*f\"g", "export", "a b c d e f g"},
        {"tab\there\nnew", "export", "tab here new"},
        {"../../etc/passwd", "export", "etc passwd"},
        {"Show/../Ep 1", "export", "Show .. Ep 1"},
        {"v1.2 final", "export", "v1.2 final"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeExportFileName(QString::fromUtf8(c.in), QString::fromUtf8(c.fallback)),
                  QString::fromUtf8(c.out))
            << c.in;
}

TEST(ExportNamesTest, CutsKeepSurrogatePairsWholeAndDropTrailingDotsAndBlanks)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x99"); // two units
    // Unit 106 (index 105) is the first half of the emoji: the cut moves one unit earlier.
    const QString title = units(105) + emoji + units(10);
    EXPECT_EQ(truncateToUnits(title, 106), units(105));
    // Here the pair ends exactly at the limit, 104 + 2 = 106, so it stays.
    EXPECT_EQ(truncateToUnits(units(104) + emoji + units(3), 106), units(104) + emoji);
    // The cut at 102 leaves a blank and a dot behind the 100 letters, and both go, so the result
    // may be shorter than the limit.
    EXPECT_EQ(truncateToUnits(units(100) + QStringLiteral(" . ") + units(10), 102), units(100));
    EXPECT_EQ(truncateToUnits(QStringLiteral("short."), 106), QStringLiteral("short.")) << "a name that fits keeps its dot";
    EXPECT_EQ(truncateToUnits(QStringLiteral("abc"), 0), QString());
    // The second argument is the room kept free: 116 + 4 and 109 + 11 both come to 120 units.
    EXPECT_EQ(clampExportStem(units(130), 4).size(), 116);
    EXPECT_EQ(clampExportStem(units(130), 11).size(), 109);
}

TEST(ExportNamesTest, DefaultNamesJoinTitleAndCompositionWithin106Units)
{
    const QString title = QStringLiteral("A long recording title that goes on and on");
    // The separator takes 3 units. A composition of 95 leaves 106 - 95 - 3 = 8 for the title,
    // which is cut to fit; with 96 just 7 are left and the title is dropped altogether. The
    // composition name itself is cut only when it exceeds the limit alone.
    const struct {
        std::optional<QString> composition;
        QString expected;
    } cases[] = {
        {units(95, u'n'), title.left(8) + QStringLiteral(" - ") + units(95, u'n')},
        {units(96, u'n'), units(96, u'n')},
        {units(120, u'n'), units(106, u'n')},
        {std::nullopt, title},
        {QStringLiteral(" ... "), title}, // nothing left after cleaning: the title alone
        {QStringLiteral("Cut: v2"), title + QStringLiteral(" - Cut v2")},
    };
    for (const auto &c : cases) {
        const QString name = defaultExportFileName(c.composition, title);
        EXPECT_EQ(name, c.expected) << c.composition.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_LE(name.size(), 106);
    }
    EXPECT_EQ(defaultExportFileName(std::nullopt, units(200)).size(), 106);
}

TEST(ExportNamesTest, PathsDurationsAndEstimates)
{
    // An extension is matched without regard to case and left as typed, and its dot may be missing
    // from the argument. A different extension is kept and the wanted one added behind it, so
    // "notes.txt" does not lose a part of its name.
    EXPECT_EQ(ensureExportPathExtension(QStringLiteral("/x/Show.MP3"), QStringLiteral(".mp3")), "/x/Show.MP3");
    EXPECT_EQ(ensureExportPathExtension(QStringLiteral("/x/Show"), QStringLiteral("mp3")), "/x/Show.mp3");
    EXPECT_EQ(ensureExportPathExtension(QStringLiteral("/x/notes.txt"), QStringLiteral(".srt")), "/x/notes.txt.srt");
    EXPECT_EQ(ensureExportPathExtension(QStringLiteral("/x/a"), QString()), "/x/a");

    // The entry flagged true gives no name, just like an unknown or missing id, and the file name
    // then consists of the title alone.
    const std::vector<ExportCompositionName> names{{1, true, "Original"}, {2, false, "Tight cut"}};
    EXPECT_EQ(resolveExportCompositionName(2, names), QStringLiteral("Tight cut"));
    EXPECT_EQ(resolveExportCompositionName(1, names), std::nullopt);
    EXPECT_EQ(resolveExportCompositionName(9, names), std::nullopt);
    EXPECT_EQ(resolveExportCompositionName(std::nullopt, names), std::nullopt);

    using std::chrono::milliseconds;
    // This fixes the precedence: the clip's own span (8349 - 1000 = 7349 ms) beats the
    // composition's length, which beats the fallback of 99 s. With none of them the duration is
    // zero.
    const std::vector<ExportCompositionDuration> lengths{{1, 10.0}, {2, std::nullopt}, {3, 2.0005}};
    EXPECT_EQ(resolveExportDuration(ExportClipMs{1000, 8349}, 1, lengths, 99.0), milliseconds(7349));
    EXPECT_EQ(resolveExportDuration(std::nullopt, 1, lengths, 99.0), milliseconds(10000));
    EXPECT_EQ(resolveExportDuration(std::nullopt, 2, lengths, 99.0), milliseconds(99000));
    EXPECT_EQ(resolveExportDuration(std::nullopt, 3, lengths, 99.0), milliseconds(2001)) << "halves away from zero";
    EXPECT_EQ(resolveExportDuration(std::nullopt, 7, lengths, std::nullopt), milliseconds(0));

    // Tenths appear for a clip below one minute, and they are cut, not rounded: 59999 ms must read
    // 00:59.9, as rounding would give 60.0 seconds. Hours appear once there are any: 3725 s is
    // 01:02:05.
    const struct {
        qint64 ms;
        bool clip;
        const char *text;
    } durations[] = {{7349, true, "00:07.3"},     {59999, true, "00:59.9"}, {60000, true, "01:00"},
                     {3725000, false, "01:02:05"}, {59999, false, "00:59"}};
    for (const auto &d : durations)
        EXPECT_EQ(formatExportDuration(milliseconds(d.ms), d.clip), QString::fromLatin1(d.text)) << d.ms;

    // Compressed: 128000 bits / 8 * 60 s = 960000 bytes. Uncompressed: 48000 samples * 3 bytes * 2
    // channels * 60 s = 17280000, plus the 44 bytes of a WAV header. With no duration the header
    // is not counted either.
    const struct {
        AudioEstimateInput input;
        qint64 bytes;
    } estimates[] = {
        {{0, 128, milliseconds(60000), true, 44100}, 960000},
        {{24, 0, milliseconds(60000), false, 48000}, 17280044},
        {{24, 0, milliseconds(0), false, 48000}, 0},
        {{0, 128, std::chrono::microseconds(999), true, 44100}, 0}, // under a millisecond counts as none
    };
    for (const auto &e : estimates)
        EXPECT_EQ(estimateAudioExportBytes(e.input), e.bytes);
}

TEST(ExportNamesTest, OptionReadersAndDisabledLoudness)
{
    // Each reader falls back to its default on a text it cannot read.
    const struct {
        // The bit depth reader takes the leading number whatever unit follows, hence 44 and 320 in
        // its column. The bitrate and sample rate readers give their defaults for a text in
        // another unit. Zero counts as unreadable.
        QString text;
        int bitrate;
        int bitDepth;
        int sampleRate;
    } cases[] = {
        {QStringLiteral("44,100 Hz"), 192, 44, 44100},
        {QStringLiteral("48,000 Hz"), 192, 48, 48000},
        {QStringLiteral("320 kbps"), 320, 320, 48000},
        {QStringLiteral("24-bit"), 192, 24, 48000},
        {QString(), 192, 24, 48000},
        {QStringLiteral("fast"), 192, 24, 48000},
        {QStringLiteral("0 kbps"), 192, 24, 48000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseBitrateKbps(c.text), c.bitrate);
        EXPECT_EQ(parseBitDepth(c.text), c.bitDepth);
        EXPECT_EQ(parseSampleRate(c.text), c.sampleRate);
    }

    // Callers have to tell two results apart: no value means that normalisation is off, while a
    // text without a number gives the default of -14.
    EXPECT_EQ(parseLufs(QStringLiteral("-16 LUFS")), -16.0);
    EXPECT_EQ(parseLufs(QStringLiteral("-14 LUFS")), -14.0);
    EXPECT_EQ(parseLufs(QStringLiteral("+5 LUFS")), -5.0) << "a loudness target is never positive";
    EXPECT_EQ(parseLufs(QStringLiteral("5 LUFS")), -5.0);
    EXPECT_EQ(parseLufs(QStringLiteral("Disabled")), std::nullopt) << "no normalisation, not -14";
    EXPECT_EQ(parseLufs(QStringLiteral("loud")), -14.0);
}

TEST(ExportNamesTest, ProbedFrameRatesSnapToTheExactOrClosestStandardRate)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The closest rate wins: 29.95 is 0.02 from 29.97 but 0.05 from 30, and 24.04 is nearer to 24
    // than to 23.976. 59.97 lies midway between 59.94 and 60 and goes to 59.94. A rate far from
    // the standard ones is rounded to three decimals. Zero, negative, infinite and missing rates
    // give none.
    const struct {
        std::optional<double> probed;
        std::optional<double> rate;
        const char *text;
    } cases[] = {
        {29.95, 29.97, "29.97 fps"}, {24.0, 24, "24 fps"},         {30.0, 30, "30 fps"},
        {25.02, 25, "25 fps"},       {59.97, 59.94, "59.94 fps"},  {60.0, 60, "60 fps"},
        {24.04, 24, "24 fps"},       {23.976, 23.976, "23.976 fps"}, {12.3456, 12.346, "12.346 fps"},
        {0.0, std::nullopt, ""},     {-25.0, std::nullopt, ""},    {inf, std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const std::optional<double> rate = snappedProbeFps(c.probed);
        // Has to stop the test on a mismatch, because the block below dereferences c.rate once
        // rate is set.
        ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.probed.value_or(-1);
        if (rate) {
            EXPECT_NEAR(*rate, *c.rate, 1e-9) << *c.probed;
            EXPECT_EQ(formatFps(*rate), QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(formatFps(30), QStringLiteral("30 fps"));
}

TEST(ExportNamesTest, ABundleNameAlreadyTakenInTheFolderMovesAside)
{
    const QTemporaryDir dir(makeTempDir());
    EXPECT_EQ(freeBundleName(dir.path(), QStringLiteral("Ep")), QStringLiteral("Ep"));
    // One file of a bundle is enough to block its name: the .otio blocks "Ep" and the read-me
    // blocks "Ep (2)", so the count goes on to 3.
    for (const char *taken : {"Ep.otio", "Ep (2) - READ ME.txt"})
        touch(dir.path() + "/" + QString::fromUtf8(taken));
    EXPECT_EQ(freeBundleName(dir.path(), QStringLiteral("Ep")), QStringLiteral("Ep (3)"));
    const QString longName = units(106);
    touch(dir.path() + "/" + longName + ".wav");
    const QString moved = freeBundleName(dir.path(), longName);
    // The suffix counts towards the limit: 102 + 4 units make 106 again.
    EXPECT_EQ(moved, units(102) + QStringLiteral(" (2)"));
}

} // namespace corvane::testing
