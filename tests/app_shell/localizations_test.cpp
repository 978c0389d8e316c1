/*
 * Pins the English texts shown to the user, word for word, and the rules for choosing a language.
 * Messages are built by calling methods on the shared table with counts, sizes or names, and the
 * results are compared with complete sentences, so a swapped argument or a wrong plural shows up.
 * The last test covers which locales are accepted and that the system locale does not affect the
 * table views receive.
 */
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_en.h"
#include "app/utils/import_formats.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;

namespace {

TEST(AppLocalizations, PluralAndParameterisedMessages)
{
    const AppLocalizations &l = AppLocalizations::of();
    // Each pair holds the text produced and the text expected. A count of 1 takes the singular and
    // everything else, 0 included, the plural: 0 gives "Delete 0 Podcasts". Some messages change
    // more than the noun: for one podcast the storage text says "Your podcast stays", for three
    // "All 3 podcasts stay". The text that names "Ep 1" uses curly quotes, while the others here
    // use straight ones.
    const std::pair<QString, QString> cases[] = {
        {l.podcastBulkDeleteTitle(1), "Delete 1 Podcast"},
        {l.podcastBulkDeleteTitle(0), "Delete 0 Podcasts"},
        {l.podcastBulkDeleteTitle(12), "Delete 12 Podcasts"},
        {l.contactBulkDeleteTitle(1), "Delete 1 Person"},
        {l.contactBulkDeleteTitle(4), "Delete 4 People"},
        {l.contactBulkDeleteDescription(1),
         "Are you sure you want to delete this profile? It will be moved to Recently Deleted and can be restored "
         "later."},
        {l.contactBulkDeleteDescription(2),
         "Are you sure you want to delete these 2 profiles? They will be moved to Recently Deleted and can be "
         "restored later."},
        {l.podcastBulkDeleteDescription(0),
         "Are you sure you want to delete these 0 podcasts? They will be moved to Recently Deleted and can be "
         "restored later."},
        {l.trashBulkDeletePermanentlyDescription(1),
         "Are you sure you want to permanently delete this item? This action cannot be undone."},
        {l.trashEmptyConfirmDescription(1), "This will permanently delete 1 item. This action cannot be undone."},
        {l.trashEmptyConfirmDescription(5), "This will permanently delete 5 items. This action cannot be undone."},
        {l.storagePodcastCount(1), "1 Podcast"},
        {l.storagePodcastCount(3), "3 Podcasts"},
        {l.storageRemoveAllDescription("1.2 GB", "computer", 1),
         "This frees 1.2 GB on this computer. Your podcast stays in your library. Restore any of them whenever you want "
         "to play, edit or export again."},
        {l.storageRemoveAllDescription("3.0 GB", "computer", 3),
         "This frees 3.0 GB on this computer. All 3 podcasts stay in your library. Restore any of them whenever you "
         "want to play, edit or export again."},
        {l.storageRemoveCopyDescription("12.3 MB", "computer", "Ep 1"),
         QString::fromUtf8("This frees up 12.3 MB on your computer while retaining the transcript, summary, and edits of "
                           "\u201CEp 1\u201D for easy audio restoration.")},
        {l.editorHistoryActionWithSnippet("Deleted", "hello there"), "Deleted \"hello there\""},
        {l.editorDeleteCompositionDescription("Take 2"),
         "\"Take 2\" will be permanently removed and cannot be restored."},
        {l.folderDeleteConfirmDescription("Drafts"),
         "If you continue, \"Drafts\" will be permanently removed. This will unassign all content from the folder "
         "but won't delete the content itself."},
        {l.editorHistoryInsertedSilence(3), "Inserted 3s silence"},
        {l.editorHistoryMultipleEdits(12), "Multiple edits (12)"},
        {l.podcastRestoreBytes("1 KB", "2 MB"), "1 KB of 2 MB"},
        {l.storageTotalOnDevice("500.00 GB", "computer"), "of 500.00 GB on this computer"},
        {l.audioDeviceSystemDefaultLabel("Speakers"), "Speakers (system default)"},
        {l.offlineTooltip("10:42"), "Edits will be saved when internet is restored. Last saved: 10:42"},
    };
    // A mismatch does not stop the loop, so one run reports every wrong text. The texts printed on
    // failure are what identify the case.
    for (const auto &[actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(AppLocalizations, ImportTexts)
{
    const AppLocalizations &l = AppLocalizations::of();
    const ToastText toast = importUnsupportedFileTypeToast(l);
    EXPECT_EQ(toast.title, "Unsupported file format");
    // The six audio formats come first, then the three video formats after "or".
    EXPECT_EQ(toast.message, "Please upload MP3, WAV, M4A, AAC, FLAC, OGG or MP4, MOV, M4V.");
    // The prompt is shorter than the toast: it names three of the audio formats and sums up the
    // rest of the choice as "a video file".
    EXPECT_EQ(importDropZonePrompt(l), "MP3, WAV, M4A or a video file. We transcribe it, then you edit by text.");
    // The same audio list as in the toast, without the video part.
    EXPECT_EQ(l.importUnsupportedFileTypeAudioOnly(importAllAudioFormats()),
              "Please upload MP3, WAV, M4A, AAC, FLAC, OGG.");
}

TEST(AppLocalizations, OnlyEnglishIsSupported)
{
    const auto &delegate = AppLocalizations::delegate();
    EXPECT_TRUE(delegate.isSupported(QLocale("en")));
    // The language decides and the region is ignored, so British English is accepted although the
    // table is plain "en".
    EXPECT_TRUE(delegate.isSupported(QLocale("en_GB")));
    EXPECT_FALSE(delegate.isSupported(QLocale("de_DE")));
    EXPECT_FALSE(delegate.shouldReload());
    // A regional request still gets the table named "en", not one named after the region.
    EXPECT_EQ(delegate.load(QLocale("en_US")).localeName(), "en");
    // Caught by hand so that the message can be examined too: it has to name the locale that was
    // refused. If nothing is thrown, FAIL ends the test.
    try {
        lookupAppLocalizations(QLocale("de_DE"));
        FAIL() << "expected an error";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("de_DE"), std::string::npos);
    }
    // Views always get the English table, whatever the system locale.
    QLocale::setDefault(QLocale("de_DE"));
    // With German as the default locale, both the table and its plural forms must stay English.
    EXPECT_EQ(AppLocalizations::of().localeName(), "en");
    EXPECT_EQ(AppLocalizations::of().podcastBulkDeleteTitle(2), "Delete 2 Podcasts");
    // The default locale belongs to the whole process, so German must not stay in force for tests
    // that run later.
    QLocale::setDefault(QLocale::c());
}

} // namespace
