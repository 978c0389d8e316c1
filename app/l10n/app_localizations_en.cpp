/*
 * Builds the English texts that carry runtime values such as names, counts, sizes and device
 * labels. The methods are const and keep no state: they join fixed fragments with their arguments
 * and return a new string. Three file-local helpers do the shared work: one picks singular or
 * plural wording, one adds quotation marks, one turns an integer into digits. String arguments go
 * in exactly as passed, so formatting a size, shortening a snippet or listing file formats is up
 * to the caller.
 */
#include "app/l10n/app_localizations_en.h"

namespace corvane {

namespace {

// Exactly 1 selects the singular; 0 and larger counts take the other form, so
// storagePodcastCount(0) gives "0 Podcasts". Both candidate strings are built by the caller before
// the choice is made, which is why the number is already part of the text passed in.
QString plural(int count, const QString &one, const QString &other)
{
    return count == 1 ? one : other;
}

// Uses straight quotation marks and leaves the text itself unchanged, so an empty name still shows
// as a pair of quotes.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// QString::number ignores the locale and adds no group separators: 1200 becomes "1200", not
// "1,200".
QString n(int value)
{
    return QString::number(value);
}

} // namespace

// Both amounts must arrive with their units: "3 MB" and "10 MB" give "3 MB of 10 MB".
QString AppLocalizationsEn::podcastRestoreBytes(const QString &done, const QString &total) const
{
    return done + QStringLiteral(" of ") + total;
}

QString AppLocalizationsEn::podcastPreviewTitle(const QString &device) const
{
    return QStringLiteral("Audio isn't stored on this ") + device;
}

QString AppLocalizationsEn::editorHistoryAtPosition(const QString &action, const QString &position) const
{
    return action + QStringLiteral(" at ") + position;
}

QString AppLocalizationsEn::editorHistoryMultipleEdits(int count) const
{
    return QStringLiteral("Multiple edits (") + n(count) + QStringLiteral(")");
}

// Takes whole seconds. The unit is the bare letter "s", so no plural form is needed: 1 gives
// "Inserted 1s silence" and 5 gives "Inserted 5s silence".
QString AppLocalizationsEn::editorHistoryInsertedSilence(int seconds) const
{
    return QStringLiteral("Inserted ") + n(seconds) + QStringLiteral("s silence");
}

// The snippet is quoted at full length; a caller that wants a short history entry has to trim it
// first.
QString AppLocalizationsEn::editorHistoryActionWithSnippet(const QString &action, const QString &snippet) const
{
    return action + QLatin1Char(' ') + quoted(snippet);
}

QString AppLocalizationsEn::ttsPreviewLabel(int number) const
{
    return QStringLiteral("Preview ") + n(number);
}

QString AppLocalizationsEn::offlineTooltip(const QString &lastSavedTime) const
{
    return QStringLiteral("Edits will be saved when internet is restored. Last saved: ") + lastSavedTime;
}

QString AppLocalizationsEn::editorVersionLabel(int number) const
{
    return QStringLiteral("Version ") + n(number);
}

QString AppLocalizationsEn::editorDeleteCompositionDescription(const QString &name) const
{
    return quoted(name) + QStringLiteral(" will be permanently removed and cannot be restored.");
}

QString AppLocalizationsEn::assistantEditsCount(int count) const
{
    return QStringLiteral("Edits (") + n(count) + QStringLiteral(")");
}

// Takes the version as text, unlike editorVersionLabel, so a dotted value such as "1.4.0" can be
// shown.
QString AppLocalizationsEn::profileVersionLabel(const QString &version) const
{
    return QStringLiteral("Version ") + version;
}

QString AppLocalizationsEn::folderDeleteConfirmDescription(const QString &folderName) const
{
    return QStringLiteral("If you continue, ") + quoted(folderName) +
           QStringLiteral(" will be permanently removed. This will unassign all content from the folder but won't "
                          "delete the content itself.");
}

QString AppLocalizationsEn::importAudioError(const QString &error) const
{
    return QStringLiteral("Error importing audio: ") + error;
}

// The full stop is added here, so the format list should come without one.
QString AppLocalizationsEn::importUnsupportedFileTypeAudioOnly(const QString &audioFormats) const
{
    return QStringLiteral("Please upload ") + audioFormats + QLatin1Char('.');
}

QString AppLocalizationsEn::importUnsupportedFileType(const QString &audioFormats, const QString &videoFormats) const
{
    return QStringLiteral("Please upload ") + audioFormats + QStringLiteral(" or ") + videoFormats + QLatin1Char('.');
}

// The count is tested twice so that noun and pronoun agree: 1 gives "this profile? It will be
// moved", 3 gives "these 3 profiles? They will be moved".
QString AppLocalizationsEn::contactBulkDeleteDescription(int count) const
{
    return QStringLiteral("Are you sure you want to delete ") +
           plural(count, QStringLiteral("this profile"), QStringLiteral("these ") + n(count) + QStringLiteral(" profiles")) +
           QStringLiteral("? ") + plural(count, QStringLiteral("It"), QStringLiteral("They")) +
           QStringLiteral(" will be moved to Recently Deleted and can be restored later.");
}

QString AppLocalizationsEn::contactBulkDeleteTitle(int count) const
{
    return QStringLiteral("Delete ") + plural(count, QStringLiteral("1 Person"), n(count) + QStringLiteral(" People"));
}

QString AppLocalizationsEn::contactDeletePermanentlyDescription(const QString &name) const
{
    return QStringLiteral("Are you sure you want to permanently delete ") + quoted(name) +
           QStringLiteral("? This action cannot be undone.");
}

// Differs from the podcast and contact bulk texts in saying that the deletion cannot be undone;
// use it for permanent removal, not for a move to Recently Deleted.
QString AppLocalizationsEn::trashBulkDeletePermanentlyDescription(int count) const
{
    return QStringLiteral("Are you sure you want to permanently delete ") +
           plural(count, QStringLiteral("this item"), QStringLiteral("these ") + n(count) + QStringLiteral(" items")) +
           QStringLiteral("? This action cannot be undone.");
}

QString AppLocalizationsEn::importedAudioDeleteDescription(const QString &name) const
{
    return quoted(name) + QStringLiteral(" will be removed from this podcast. You can undo it straight after.");
}

// Uses "1 item" instead of "this item" because the sentence states how much is deleted, not which
// selection.
QString AppLocalizationsEn::trashEmptyConfirmDescription(int count) const
{
    return QStringLiteral("This will permanently delete ") +
           plural(count, QStringLiteral("1 item"), n(count) + QStringLiteral(" items")) +
           QStringLiteral(". This action cannot be undone.");
}

QString AppLocalizationsEn::podcastBulkDeleteDescription(int count) const
{
    return QStringLiteral("Are you sure you want to delete ") +
           plural(count, QStringLiteral("this podcast"), QStringLiteral("these ") + n(count) + QStringLiteral(" podcasts")) +
           QStringLiteral("? ") + plural(count, QStringLiteral("It"), QStringLiteral("They")) +
           QStringLiteral(" will be moved to Recently Deleted and can be restored later.");
}

QString AppLocalizationsEn::podcastBulkDeleteTitle(int count) const
{
    return QStringLiteral("Delete ") + plural(count, QStringLiteral("1 Podcast"), n(count) + QStringLiteral(" Podcasts"));
}

QString AppLocalizationsEn::storageRemoveCopyDescription(const QString &size, const QString &device,
                                                         const QString &title) const
{
    return QStringLiteral("This frees up ") + size + QStringLiteral(" on your ") + device +
           QStringLiteral(" while retaining the transcript, summary, and edits of \u201C") + title +
           QStringLiteral("\u201D for easy audio restoration.");
}

QString AppLocalizationsEn::storagePodcastCount(int count) const
{
    return plural(count, QStringLiteral("1 Podcast"), n(count) + QStringLiteral(" Podcasts"));
}

QString AppLocalizationsEn::storageAppUsage(const QString &size) const
{
    return QStringLiteral("Corvane Studio ") + size;
}

// Starts with a lower-case "of", so it reads on from an amount shown before it: "of 256 GB on this
// laptop".
QString AppLocalizationsEn::storageTotalOnDevice(const QString &total, const QString &device) const
{
    return QStringLiteral("of ") + total + QStringLiteral(" on this ") + device;
}

QString AppLocalizationsEn::storageFreeBytes(const QString &size) const
{
    return size + QStringLiteral(" free");
}

// The whole clause is swapped, not just the noun, because the verb changes too: a count of 4 gives
// "All 4 podcasts stay", while 1 gives "Your podcast stays".
QString AppLocalizationsEn::storageRemoveAllDescription(const QString &size, const QString &device, int count) const
{
    return QStringLiteral("This frees ") + size + QStringLiteral(" on this ") + device + QStringLiteral(". ") +
           plural(count, QStringLiteral("Your podcast stays"), QStringLiteral("All ") + n(count) + QStringLiteral(" podcasts stay")) +
           QStringLiteral(" in your library. Restore any of them whenever you want to play, edit or export again.");
}

// The format list opens the sentence, so its capitalisation is what the user sees first.
QString AppLocalizationsEn::importDropZoneDescription(const QString &formats) const
{
    return formats + QStringLiteral(" or a video file. We transcribe it, then you edit by text.");
}

QString AppLocalizationsEn::audioPinnedDeviceMissing(const QString &device) const
{
    return device + QStringLiteral(" is not connected, so playback is using your system output for now. It will move "
                                   "back automatically once that device is reconnected.");
}

// The suffix is part of the returned string, so this label should not be used as a key to look the
// device up again.
QString AppLocalizationsEn::audioDeviceDisconnectedLabel(const QString &device) const
{
    return device + QStringLiteral(" (not connected)");
}

QString AppLocalizationsEn::audioDeviceSystemDefaultLabel(const QString &device) const
{
    return device + QStringLiteral(" (system default)");
}

QString AppLocalizationsEn::audioPlayingThrough(const QString &device) const
{
    return QStringLiteral("Playing through ") + device;
}

} // namespace corvane
