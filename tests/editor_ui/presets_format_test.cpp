/*
 * Pins down the editor's data tables and small helpers by exact results: export presets, time and
 * date texts, search highlighting, scroll fades and window insets. Most tests walk a table of
 * inputs and expected outputs, so a deliberate change to a preset or a wording has to be made here
 * too. Relative times are measured against a fake clock set from a fixed local time. The window
 * chrome keeps its state for the whole process, so its test resets it at both ends.
 */
#include "ui_test_util.h"

#include "editor_ui/data/export_presets.h"
#include "editor_ui/utils/scroll_fades.h"
#include "editor_ui/utils/search_highlight.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/utils/window_chrome.h"

#include "fake_clock.h"

#include <QFontMetricsF>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace corvane::ui;

TEST(ExportPresetsTest, PresetTable)
{
    // A null stands for a value the format does not have: the .mp3 rows have a bit rate and no bit
    // depth, the .wav row the other way round.
    const struct {
        const char *platform, *ext, *rate, *bitrate, *bits, *lufs;
    } rows[] = {
        {"Spotify", ".mp3", "48,000 Hz", "192 kbps", nullptr, "-14 LUFS"},
        {"Apple Podcasts", ".mp3", "44,100 Hz", "192 kbps", nullptr, "-16 LUFS"},
        {"SoundCloud", ".wav", "48,000 Hz", nullptr, "24-bit", "-14 LUFS"},
        {"Buzzsprout", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
        {"Libsyn", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
        {"Amazon Music", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
        {"YouTube Podcasts", ".mp3", "48,000 Hz", "192 kbps", nullptr, "-14 LUFS"},
        {"Acast", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
        {"Podbean", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
        {"Custom", ".mp3", "44,100 Hz", "128 kbps", nullptr, "-16 LUFS"},
    };
    const auto &presets = ExportSpecification::presets();
    // The loop indexes rows with the index of a preset, so a longer preset list would read past
    // the table.
    ASSERT_EQ(presets.size(), 10u);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto &r = rows[i];
        // Keeps a missing value apart from an empty string, which is what fromUtf8() would make of
        // a null pointer.
        auto opt = [](const char *s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
        EXPECT_EQ(presets[i], (ExportSpecification{r.platform, r.ext, r.rate, opt(r.bitrate), opt(r.bits), r.lufs}))
            << r.platform;
    }
    EXPECT_EQ(ExportSpecification::allFormats(), QStringList({".mp3", ".wav"}));
    // Each value is listed once and in ascending order, not in preset order: the first preset uses
    // 48,000 Hz.
    EXPECT_EQ(ExportSpecification::allSampleRates(), QStringList({"44,100 Hz", "48,000 Hz"}));
    EXPECT_EQ(ExportSpecification::allBits(), QStringList({"24-bit"}));
    QStringList lufs = ExportSpecification::allLufsTargets();
    // "Disabled" belongs to no preset, so the list has to add it to the targets it collects.
    EXPECT_EQ(lufs, QStringList({"-14 LUFS", "-16 LUFS", "Disabled"}));
    // Emptying the returned list must not affect what the next caller gets.
    lufs.clear();
    EXPECT_EQ(ExportSpecification::allLufsTargets().size(), 3);
}

// Seconds are cut, not rounded, so 59.99 stays 00:59. Hours appear from 3600 on and may grow past
// two digits: 43389 is 12 h, 3 min and 9 s. Negative, infinite and NaN inputs all give 00:00.
TEST(TimeFormatTest, AudioTime)
{
    const struct {
        double seconds;
        const char *text;
    } rows[] = {
        {0, "00:00"},          {59.99, "00:59"},       {307, "05:07"},
        {3599, "59:59"},       {3600, "01:00:00"},     {43389, "12:03:09"},
        {360000, "100:00:00"}, {-5, "00:00"},          {std::numeric_limits<double>::infinity(), "00:00"},
        {std::nan(""), "00:00"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(TimeFormatUtils::formatAudioTime(r.seconds), r.text) << r.seconds;
}

TEST(TimeFormatTest, EditedAtRelativeTexts)
{
    // "Now" is 10:30 local time on 15 March 2025.
    const QDateTime now(QDate(2025, 3, 15), QTime(10, 30));
    corvane::testing::FakeClock clock(now.toUTC());
    // Counts back from the fixed now; a negative number gives a time in the future.
    auto ago = [&](qint64 secs) { return TimeFormatUtils::formatEditedAt(now.addSecs(-secs), clock); };
    EXPECT_EQ(ago(59), "Just now");
    EXPECT_EQ(ago(-3600), "Just now"); // in the future
    EXPECT_EQ(ago(60), "1 minute ago");
    EXPECT_EQ(ago(119), "1 minute ago");
    EXPECT_EQ(ago(45 * 60), "45 minutes ago");
    // Units are cut down to whole ones: 119 s is still one minute, and 61 minutes is one hour.
    EXPECT_EQ(ago(61 * 60), "1 hour ago");
    EXPECT_EQ(ago(5 * 3600), "5 hours ago");
    // Eleven hours before 10:30 falls on the previous day, and from there on the text names the
    // day instead of counting hours.
    EXPECT_EQ(ago(11 * 3600), "Yesterday at 23:30");
    EXPECT_EQ(TimeFormatUtils::formatEditedAt(QDateTime(QDate(2025, 3, 5), QTime(14, 7)), clock), "Mar 5 at 14:07");
    // This and the next time are both 365 full days and some hours old. Their dates lie 365 and
    // 366 days back, so it is the calendar date that decides when the year is shown.
    EXPECT_EQ(TimeFormatUtils::formatEditedAt(QDateTime(QDate(2024, 3, 15), QTime(0, 1)), clock), "Mar 15 at 00:01");
    EXPECT_EQ(TimeFormatUtils::formatEditedAt(QDateTime(QDate(2024, 3, 14), QTime(23, 0)), clock), "Mar 14, 2024");
    // One side counts seconds and the other calendar days. A daylight saving change can set them
    // an hour apart, which from 10:30 does not reach another date.
    EXPECT_EQ(ago(400 * 86400), now.addDays(-400).toString("MMM d, yyyy"));

    // 61 minutes ago but before midnight.
    const QDateTime early(QDate(2025, 3, 15), QTime(0, 30));
    corvane::testing::FakeClock earlyClock(early.toUTC());
    // On the same day 61 minutes would read "1 hour ago", but the change of date takes precedence.
    EXPECT_EQ(TimeFormatUtils::formatEditedAt(early.addSecs(-61 * 60), earlyClock), "Yesterday at 23:29");
}

TEST(TimeFormatTest, FullAndShortDates)
{
    EXPECT_EQ(TimeFormatUtils::formatFullDateTime(QDateTime(QDate(2025, 3, 5), QTime(14, 7))),
              "Wednesday, March 5, 2025 at 14:07");
    EXPECT_EQ(TimeFormatUtils::formatShortDate("2025-03-05T14:07:00Z"), "Mar 5, 2025");
    EXPECT_EQ(TimeFormatUtils::formatShortDate("2025-03-05T23:30:00.123Z"), "Mar 5, 2025");
    // The date is taken as written, with no conversion to local time, so these results hold in
    // whatever time zone the test runs.
    EXPECT_EQ(TimeFormatUtils::formatShortDate("2025-03-05T23:30:00+05:00"), "Mar 5, 2025");
    EXPECT_EQ(TimeFormatUtils::formatShortDate("2025-03-05"), "Mar 5, 2025");
    // Text that cannot be parsed comes back unchanged.
    EXPECT_EQ(TimeFormatUtils::formatShortDate("not a date"), "not a date");
    EXPECT_EQ(TimeFormatUtils::formatShortDate(""), "");
}

// The runs joined together give back the original text in its own letter case, while matching
// ignores case. Matches do not overlap, as the search goes on behind each hit: "aaa" with "aa"
// leaves a single unmatched "a".
TEST(SearchHighlightTest, Runs)
{
    using R = std::vector<TextRun>;
    EXPECT_EQ(searchMatchRuns("Hello hello", "LL"),
              (R{{"He", false}, {"ll", true}, {"o he", false}, {"ll", true}, {"o", false}}));
    EXPECT_EQ(searchMatchRuns("Hello", ""), (R{{"Hello", false}}));
    EXPECT_EQ(searchMatchRuns("Hello", "xyz"), (R{{"Hello", false}}));
    EXPECT_EQ(searchMatchRuns("aaaa", "aa"), (R{{"aa", true}, {"aa", true}}));
    EXPECT_EQ(searchMatchRuns("aaa", "aa"), (R{{"aa", true}, {"a", false}}));
    EXPECT_EQ(searchMatchRuns("Ab", "ab"), (R{{"Ab", true}}));
    // A letter whose full lower case is longer keeps the runs aligned.
    EXPECT_EQ(searchMatchRuns(QString::fromUtf8("\u0130stanbul bul"), "bul"),
              (R{{QString::fromUtf8("\u0130stan"), false}, {"bul", true}, {" ", false}, {"bul", true}}));
    // ... and matches its plain lower-case letter either way round.
    EXPECT_EQ(searchMatchRuns(QString::fromUtf8("\u0130stanbul"), "ist"),
              (R{{QString::fromUtf8("\u0130st"), true}, {"anbul", false}}));
    EXPECT_EQ(searchMatchRuns("istanbul", QString::fromUtf8("\u0130ST")), (R{{"ist", true}, {"anbul", false}}));

    SearchHighlightLabel *label = highlightSearchMatch("Hello hello", "ll", AppTextStyles::bodyRegularM());
    EXPECT_EQ(label->runs().size(), 5u);
    // One line of 14 px text at a line height of 1.4 is 19.6 px, rounded up to 20.
    EXPECT_EQ(label->sizeHint().height(), std::ceil(14 * 1.4));
    EXPECT_EQ(SearchHighlightLabel::chipColor(), hex(0xFFF0CE0E));
    EXPECT_EQ(SearchHighlightLabel::chipTextColor(), hex(0xFF121212));
    // The label was created without a parent, so the test has to delete it.
    delete label;
}

TEST(SearchHighlightTest, PaintsChipsAndEllipsisesOnOneLine)
{
    SearchHighlightLabel label("Hello hello", "ll", AppTextStyles::bodyRegularM(hex(0xFF121212)));
    label.resize(label.sizeHint());
    // Counts only pixels of exactly the chip colour, so the letters on a chip and blended edges
    // are left out.
    auto chipPixels = [](const QImage &img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += QColor(img.pixel(x, y)) == SearchHighlightLabel::chipColor();
        return n;
    };
    const int full = chipPixels(label.grab().toImage());
    EXPECT_GT(full, 50);
    // Cut before the second match: only the first chip shows.
    const QFontMetricsF fm(AppTextStyles::bodyRegularM().font());
    // Room for the text up to just before the second match, plus 4 px.
    label.resize(int(fm.horizontalAdvance("Hello h")) + 4, label.height());
    const int cut = chipPixels(label.grab().toImage());
    EXPECT_GT(cut, 20);
    // The two chips are about equal, so one alone gives roughly half the count. Staying under
    // three quarters proves that the second is gone.
    EXPECT_LT(cut, full * 3 / 4);
    label.resize(3, label.height()); // narrower than the ellipsis
    EXPECT_FALSE(label.grab().isNull());
}

// With nothing to scroll, a range of 0 or less, both fades are off whatever the position. The
// leading fade is at half strength 12 px from the start, the trailing one 32 px before the end
// (100 - 68).
TEST(ScrollFadeTest, Opacities)
{
    EXPECT_EQ(leadingFadeOpacity(0, 50), 0.0);
    EXPECT_EQ(leadingFadeOpacity(-1, 50), 0.0);
    EXPECT_EQ(leadingFadeOpacity(100, 0), 0.0);
    EXPECT_EQ(leadingFadeOpacity(100, 12), 0.5);
    EXPECT_EQ(leadingFadeOpacity(100, 48), 1.0);
    EXPECT_EQ(trailingFadeOpacity(0, 0), 0.0);
    EXPECT_EQ(trailingFadeOpacity(100, 100), 0.0);
    EXPECT_EQ(trailingFadeOpacity(100, 68), 0.5);
    EXPECT_EQ(trailingFadeOpacity(100, 0), 1.0);
}

TEST(WindowChromeTest, InsetsAndFullscreen)
{
    WindowChrome::resetForTesting();
    EXPECT_EQ(WindowChrome::windowButtonsInset(), 0);
    EXPECT_FALSE(WindowChrome::windowButtonsVisible());
    QWidget view;
    // With no wrapper installed the widget itself comes back.
    EXPECT_EQ(WindowChrome::wrapDrag(&view), &view);

    WindowChrome::setCustomTitleBar(true);
    EXPECT_EQ(WindowChrome::windowButtonsInset(), 84);
    QSignalSpy spy(&WindowChrome::instance(), &WindowChrome::fullscreenChanged);
    WindowChrome::setFullscreen(true);
    WindowChrome::setFullscreen(true);
    // Setting the same state twice must signal only once, or listeners would rebuild for nothing.
    EXPECT_EQ(spy.count(), 1);
    // Full screen drops the 84 px inset although the custom title bar stays set, and leaving it
    // brings the inset back.
    EXPECT_EQ(WindowChrome::windowButtonsInset(), 0);
    WindowChrome::setFullscreen(false);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(WindowChrome::windowButtonsInset(), 84);

    QWidget wrapper;
    // The function refers to a local widget, so it must not stay installed after this test.
    WindowChrome::setDragWrapper([&](QWidget *) { return &wrapper; });
    EXPECT_EQ(WindowChrome::wrapDrag(&view), &wrapper);
    WindowChrome::resetForTesting();
}
