// What the details page shows of a podcast's media: the first matching row
// of the media table, the progress banner's texts and value, which state
// changes rebuild it, the hosts-and-guests roster and the compositions order.

#include "app/views/home/podcast_overview.h"

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// Only the sync status is set here. Each other field keeps its default, so a row that sets one or
// two more fields shows what those fields alone decide.
TranscriptEditState overviewState(SyncStatus status)
{
    TranscriptEditState s;
    s.syncStatus = status;
    return s;
}

CompositionInfo overviewComposition(qint64 id, const QString &name, bool raw = false)
{
    CompositionInfo c;
    c.commitId = id;
    c.name = name;
    c.isRaw = raw;
    return c;
}

// An empty last name is not assigned, so the field keeps its default for people known by first
// name only.
Contact overviewPerson(const QString &id, const QString &first, const QString &last = {})
{
    Contact c;
    c.id = id;
    c.firstName = first;
    if (!last.isEmpty())
        c.lastName = last;
    return c;
}

// Order and duplicates are kept, so comparing the ids also catches a person listed twice or in the
// wrong place.
QStringList rosterIds(const QList<Contact> &people)
{
    QStringList out;
    for (const Contact &c : people)
        out << c.id;
    return out;
}

// Each row pairs a state with the overview it must give. Several states satisfy more than one
// condition on purpose, so the expected value also fixes which condition wins.
TEST(PodcastOverviewTest, TheFirstMatchingRowOfTheMediaTableIsShown)
{
    const auto projectError = [](ProjectInitErrorKind kind, SyncStatus status) {
        TranscriptEditState s = overviewState(status);
        s.projectInitError = ProjectInitError{kind, QStringLiteral("m")};
        return s;
    };
    // Both failure flags are set, yet the row expects preparationError: a failed normalization
    // takes precedence over a failed download.
    TranscriptEditState preparationFailed = overviewState(SyncStatus::error);
    preparationFailed.normalizationFailed = true;
    preparationFailed.downloadFailed = true;
    TranscriptEditState restoreFailed = overviewState(SyncStatus::error);
    restoreFailed.downloadFailed = true;
    // Copied from restoreFailed, so downloadFailed is still set. The corrupt flag must win over it
    // and turn restoreError into missingFiles.
    TranscriptEditState corrupt = restoreFailed;
    corrupt.isCorruptRecording = true;
    // While synced, loading matters only as long as the composition list is empty. This state
    // gives compositionsAlone, and the copy below, with one composition added, gives ready
    // although isLoading is still true.
    TranscriptEditState loadingNoCompositions = overviewState(SyncStatus::synced);
    loadingNoCompositions.isLoading = true;
    TranscriptEditState loadingWithCompositions = loadingNoCompositions;
    loadingWithCompositions.compositions = {overviewComposition(1, "Original", true)};
    TranscriptEditState downloading = overviewState(SyncStatus::downloading);
    downloading.totalFileCount = 3;
    downloading.downloadedFileCount = 1;
    // Both counted files are already normalized, 2 of 2, but isNormalizing is still set. Progress
    // must stay up until the flag clears, not vanish when the counts meet.
    TranscriptEditState preparing = overviewState(SyncStatus::downloading);
    preparing.totalNormalizationCount = 2;
    preparing.normalizedFileCount = 2;
    preparing.isNormalizing = true;
    // All files are downloaded, 2 of 2, and no normalization runs, so there is nothing to measure.
    // The status is still downloading, and the result falls back to loadingGate instead of a full
    // progress bar.
    TranscriptEditState nothingToCount = overviewState(SyncStatus::downloading);
    nothingToCount.totalFileCount = 2;
    nothingToCount.downloadedFileCount = 2;
    // Missing files are expected while a download is still bringing them in, so here filesMissing
    // must not hide the progress. The same error with status synced gives the projectError card.
    TranscriptEditState filesMissingWhileDownloading = projectError(ProjectInitErrorKind::filesMissing,
                                                                    SyncStatus::downloading);
    filesMissingWhileDownloading.totalFileCount = 2;

    // When sessionIsShown is false the state belongs to another podcast, so loadingGate is
    // expected even though that state is already synced.
    const struct {
        const char *name;
        TranscriptEditState state;
        bool sessionIsShown;
        PodcastOverview expected;
    } rows[] = {
        {"another podcast's session", overviewState(SyncStatus::synced), false, PodcastOverview::loadingGate},
        {"schema mismatch", projectError(ProjectInitErrorKind::schemaMismatch, SyncStatus::synced), true,
         PodcastOverview::projectError},
        {"files missing while synced", projectError(ProjectInitErrorKind::filesMissing, SyncStatus::synced), true,
         PodcastOverview::projectError},
        {"files missing while downloading", filesMissingWhileDownloading, true, PodcastOverview::progress},
        {"cancelled never shows a card", projectError(ProjectInitErrorKind::cancelled, SyncStatus::synced), true,
         PodcastOverview::ready},
        {"preparation failed", preparationFailed, true, PodcastOverview::preparationError},
        {"restore failed", restoreFailed, true, PodcastOverview::restoreError},
        {"corrupt", corrupt, true, PodcastOverview::missingFiles},
        {"cloud only", overviewState(SyncStatus::notDownloaded), true, PodcastOverview::cloudOnly},
        {"synced, loading, no compositions", loadingNoCompositions, true, PodcastOverview::compositionsAlone},
        {"synced, loading, compositions", loadingWithCompositions, true, PodcastOverview::ready},
        {"downloading files", downloading, true, PodcastOverview::progress},
        {"preparing audio", preparing, true, PodcastOverview::progress},
        {"downloading with nothing to count", nothingToCount, true, PodcastOverview::loadingGate},
        {"idle", overviewState(SyncStatus::idle), true, PodcastOverview::loadingGate},
        {"error otherwise", overviewState(SyncStatus::error), true, PodcastOverview::missingFiles},
    };
    // The row name is printed on a mismatch, and EXPECT lets the remaining rows run, so one pass
    // reports each broken row.
    for (const auto &row : rows)
        EXPECT_EQ(podcastOverviewFor(row.state, row.sessionIsShown), row.expected) << row.name;
}

TEST(PodcastOverviewTest, TheProgressBannerCountsFilesNotExpectedAsDoneAndNamesTheBytes)
{
    TranscriptEditState s = overviewState(SyncStatus::downloading);
    // Of 3 files, 2 are expected to download, so 3 - 2 = 1 counts as done. The fraction covers the
    // expected ones: 0.5 * 2 = 1. Together that is 2 of 3, or 0.667. downloadedFileCount plays no
    // part while a fraction is known.
    s.totalFileCount = 3;
    s.downloadedFileCount = 1;
    s.downloadExpectedFiles = 2;
    s.downloadFraction = 0.5;
    PodcastProgressBannerText banner = podcastProgressBanner(s);
    EXPECT_FALSE(banner.preparing);
    EXPECT_EQ(banner.title, QStringLiteral("Restoring local copy…"));
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(banner.value);
    EXPECT_NEAR(*banner.value, 0.667, 0.001);
    EXPECT_EQ(podcastProgressPercent(banner.value), QStringLiteral("67%"));
    EXPECT_EQ(banner.progressLabel, QStringLiteral("Progress")); // no bytes yet

    // More files expected than there are counts as all of them; without a fraction, files done over files.
    s.downloadExpectedFiles = 9;
    // Expected files are clamped to the total of 3, giving (0 + 0.5 * 3) / 3 = 0.5. Unclamped, 3 -
    // 9 would count as minus 6 files done and push the value below zero.
    EXPECT_NEAR(*podcastProgressBanner(s).value, 0.5, 1e-9);
    s.downloadFraction.reset();
    EXPECT_NEAR(*podcastProgressBanner(s).value, 1.0 / 3.0, 1e-9);
    // With no value there is no percentage to show, so the text is empty and not "0%".
    EXPECT_EQ(podcastProgressPercent(std::nullopt), QString());

    const qint64 mb = 1024 * 1024;
    // A known total takes precedence, and the lower bound is then ignored, as in the last row,
    // where 8 MB is passed but 3.0 MB is shown. Without a total, the lower bound appears with ≥
    // only if it is above what is done: 8 against 5 is shown, 4 against 5 is dropped, since "5.0
    // MB of ≥4.0 MB" would say nothing.
    const struct {
        qint64 done;
        std::optional<qint64> total;
        qint64 lowerBound;
        QString expected;
    } labels[] = {
        {5 * mb, std::nullopt, 8 * mb, QStringLiteral("5.0 MB of ≥8.0 MB")},
        {5 * mb, std::nullopt, 4 * mb, QStringLiteral("5.0 MB")},
        {5 * mb, 3 * mb, 0, QStringLiteral("3.0 MB of 3.0 MB")}, // done clamped to the total
        {1 * mb, 3 * mb, 8 * mb, QStringLiteral("1.0 MB of 3.0 MB")},
    };
    for (const auto &l : labels)
        EXPECT_EQ(podcastByteProgressLabel(l.done, l.total, l.lowerBound), l.expected) << l.expected.toStdString();
    // bytesTotal stays unset, so the banner has to pass the lower bound on to the label. Once
    // bytes are known, this label replaces the plain "Progress" checked above.
    s.bytesDownloaded = 5 * mb;
    s.bytesTotalLowerBound = 8 * mb;
    EXPECT_EQ(podcastProgressBanner(s).progressLabel, QStringLiteral("5.0 MB of ≥8.0 MB"));
}

TEST(PodcastOverviewTest, PreparingNamesTheFileClampedToTheCount)
{
    TranscriptEditState s = overviewState(SyncStatus::downloading);
    s.isNormalizing = true;
    s.totalNormalizationCount = 3;
    // The title names the file being worked on, which is the finished count plus one. With 3 of 3
    // finished that would be file 4, so it is clamped to 3.
    s.normalizedFileCount = 3;
    s.normalizationFraction = 0.4;
    PodcastProgressBannerText banner = podcastProgressBanner(s);
    EXPECT_TRUE(banner.preparing);
    EXPECT_EQ(banner.title, QStringLiteral("Preparing file 3 of 3"));
    EXPECT_EQ(banner.text, QStringLiteral("Preparing audio for editor compatibility"));
    // The value is the normalization fraction as it stands. It is not derived from the counts,
    // which would give a full bar here.
    EXPECT_EQ(banner.value, 0.4);
    // With a single file the title drops the numbering, as "file 1 of 1" would add nothing.
    s.totalNormalizationCount = 1;
    s.normalizedFileCount = 0;
    s.normalizationFraction.reset();
    banner = podcastProgressBanner(s);
    EXPECT_EQ(banner.title, QStringLiteral("Preparing audio"));
    // Without a fraction the value stays empty. It must not become 0 out of the counts 0 of 1,
    // because that would show a bar stuck at the start.
    EXPECT_FALSE(banner.value); // indeterminate
}

// Every field a card or banner reads rebuilds the overview, the download
// failure and the corrupt flag among them; the rest of the session does not.
TEST(PodcastOverviewTest, TheOverviewRebuildsOnEveryFieldItsChoiceReads)
{
    const TranscriptEditState base = overviewState(SyncStatus::error);
    // Each row changes one field of the base state and says whether that must count as a
    // difference. For projectInitError a default-constructed error is enough: going from no error
    // to an error already matters. The last two rows guard the opposite case, where playback
    // position or data version changes must not trigger a rebuild.
    const struct {
        const char *field;
        std::function<void(TranscriptEditState &)> change;
        bool rebuilds;
    } cases[] = {
        {"downloadFailed", [](TranscriptEditState &s) { s.downloadFailed = true; }, true},
        {"isCorruptRecording", [](TranscriptEditState &s) { s.isCorruptRecording = true; }, true},
        {"normalizationFailed", [](TranscriptEditState &s) { s.normalizationFailed = true; }, true},
        {"normalizationStalled", [](TranscriptEditState &s) { s.normalizationStalled = true; }, true},
        {"projectInitError", [](TranscriptEditState &s) { s.projectInitError = ProjectInitError{}; }, true},
        {"bytesTotal", [](TranscriptEditState &s) { s.bytesTotal = 7; }, true},
        {"compositions", [](TranscriptEditState &s) { s.compositions = {overviewComposition(1, "a")}; }, true},
        {"dataVersion", [](TranscriptEditState &s) { s.dataVersion = 9; }, false},
        {"currentPosition", [](TranscriptEditState &s) { s.currentPosition = 3; }, false},
    };
    for (const auto &c : cases) {
        // A fresh copy per row keeps the changes from adding up. Otherwise an earlier change would
        // make the later rows differ as well, and the two false rows would fail.
        TranscriptEditState next = base;
        c.change(next);
        EXPECT_EQ(podcastOverviewInputsDiffer(base, next), c.rebuilds) << c.field;
    }
    // And the change it reads decides the card: a failed download that turns out corrupt.
    TranscriptEditState restore = base;
    restore.downloadFailed = true;
    // The two states differ only in isCorruptRecording. If the comparison left that field out, the
    // page would go on showing restoreError after the recording was found corrupt.
    TranscriptEditState corrupt = restore;
    corrupt.isCorruptRecording = true;
    EXPECT_EQ(podcastOverviewFor(restore, true), PodcastOverview::restoreError);
    EXPECT_EQ(podcastOverviewFor(corrupt, true), PodcastOverview::missingFiles);
}

TEST(PodcastOverviewTest, TheRosterListsSpeakersInTheirOrderThenTheOtherHostsByNameIgnoringCase)
{
    // The names are chosen to expose the sort. A case-sensitive order would put Bea before adam,
    // and sorting zoe by the last name Adams would move her away from the end.
    const QList<Contact> contacts = {overviewPerson("z", "zoe", "Adams"), overviewPerson("b", "Bea"), overviewPerson("s1", "Sam"),
                                     overviewPerson("a", "adam"), overviewPerson("s2", "Rita")};
    // s2 speaks and is a host: listed once, in the speakers' place; an unknown host id is skipped.
    const QList<Contact> roster = podcastAttendeeRoster({overviewPerson("s2", "Rita"), overviewPerson("s1", "Sam")},
                                                        {"z", "s2", "gone", "b", "a", "b"}, contacts);
    // The speakers s2 and s1 keep the order given. Of the hosts, s2 is already listed, "gone" has
    // no contact and the second b is a duplicate. That leaves adam, Bea and zoe, sorted as a, b,
    // z.
    EXPECT_EQ(rosterIds(roster), (QStringList{"s2", "s1", "a", "b", "z"}));
    // Contacts alone put nobody on the roster; they only resolve host ids.
    EXPECT_TRUE(podcastAttendeeRoster({}, {}, contacts).isEmpty());
}

TEST(PodcastOverviewTest, CompositionsShowLastFirstAndCollapseAboveThree)
{
    const QList<CompositionInfo> four = {overviewComposition(1, "Original", true), overviewComposition(2, "a"), overviewComposition(3, "b"),
                                         overviewComposition(4, "c")};
    const auto idsOf = [](const QList<CompositionInfo> &list) {
        QList<qint64> out;
        for (const auto &c : list)
            out << c.commitId;
        return out;
    };
    // Collapsed, the list is reversed first and then cut to three, so the oldest entry, the raw
    // Original with id 1, is the one that drops out.
    EXPECT_EQ(idsOf(podcastCompositionsShown(four, false)), (QList<qint64>{4, 3, 2}));
    EXPECT_EQ(idsOf(podcastCompositionsShown(four, true)), (QList<qint64>{4, 3, 2, 1}));
    // Exactly three entries are still shown in full, so collapsing starts at four.
    EXPECT_EQ(idsOf(podcastCompositionsShown(four.mid(0, 3), false)), (QList<qint64>{3, 2, 1}));
}

} // namespace
} // namespace corvane::testing
