/*
 * Turns the navigation state, the top override and the selections into a choice of detail pane and
 * a string key for it, without side effects. The key and the choice test their inputs in the same
 * order: override, profile section, selected podcast, selected person, nothing. Keep the two
 * orders in step, or a key would describe other content than the choice made with it.
 */
#include "app/views/home/home_detail_pane_key.h"

namespace corvane {

namespace {

using ContactOverride = DetailPaneCubit::StateType::ContactDetailOverride;
using RecordingOverride = DetailPaneCubit::StateType::RecordingDetailOverride;

} // namespace

QString detailPaneSelectionKey(const NavigationState &navigation, const std::optional<HomeDetailOverride> &top,
                               const std::optional<QString> &selectedContactId,
                               const std::optional<Recording> &selectedPodcast)
{
    if (top) {
        if (const auto *contact = std::get_if<ContactOverride>(&*top))
            return QStringLiteral("override-contact-") + contact->contact.id;
        if (const auto *recording = std::get_if<RecordingOverride>(&*top))
            return QStringLiteral("override-rec-") + recording->recording.id;
        return QStringLiteral("override");
    }
    // The profile section wins over a podcast or person that is still selected; without a menu key
    // the result is just "profile-".
    if (navigation.section == NavigationSection::profile)
        return QStringLiteral("profile-") + navigation.menuKey.value_or(QString());
    if (selectedPodcast)
        return QStringLiteral("podcast-") + selectedPodcast->id;
    // The import drop zone and the empty pane share this key, so only the choice tells them apart.
    if (!selectedContactId)
        return QStringLiteral("empty");
    return QStringLiteral("contact-") + *selectedContactId;
}

bool paneHasPodcasts(const NavigationState &navigation, const RecordingState &recordings)
{
    // A folder section without a folder id is judged by the whole list, like the other sections.
    if (navigation.section == NavigationSection::folder && navigation.folderId) {
        for (const Recording &r : recordings.watchedPodcasts)
            if (r.folderId == navigation.folderId)
                return true;
        return false;
    }
    return !recordings.watchedPodcasts.isEmpty();
}

bool showsImportDropZone(bool paneHasPodcasts, const NavigationState &navigation, bool hasOverride,
                         bool contactSelected, bool podcastSelected)
{
    const bool importSection =
        navigation.section == NavigationSection::podcasts || navigation.section == NavigationSection::folder;
    return !hasOverride && importSection && !contactSelected && !podcastSelected && !paneHasPodcasts;
}

DetailPaneChoice resolveDetailPane(const DetailPaneInputs &in)
{
    if (in.top) {
        if (const auto *contact = std::get_if<ContactOverride>(&*in.top))
            return {DetailPaneKind::overrideContact, contact->contact.id, {}, true};
        if (const auto *recording = std::get_if<RecordingOverride>(&*in.top)) {
            const QString &id = recording->recording.id;
            // A missing lookup or an unknown id gives no status, which leads to the processing
            // pane just as a status other than ready does.
            const auto status = in.statusOf ? in.statusOf(id) : std::nullopt;
            if (status == RecordingStatus::ready)
                return {DetailPaneKind::overrideDetails, id, {}, true};
            return {DetailPaneKind::overrideProcessing, id, {}, false};
        }
        return {DetailPaneKind::overrideEmpty, {}, {}, false};
    }
    if (in.navigation.section == NavigationSection::profile)
        return {DetailPaneKind::settingsPage, {}, in.navigation.menuKey.value_or(QString()), false};
    if (in.selectedPodcast) {
        const bool ready = in.selectedPodcast->status == RecordingStatus::ready;
        return {ready ? DetailPaneKind::podcastDetails : DetailPaneKind::podcastProcessing, in.selectedPodcast->id, {},
                false};
    }
    if (in.selectedContactId)
        return {DetailPaneKind::contact, *in.selectedContactId, {}, false};
    // The override and both selections were ruled out above, hence the three false flags.
    if (showsImportDropZone(in.paneHasPodcasts, in.navigation, false, false, false))
        return {DetailPaneKind::importDropZone, {}, {}, false};
    return {};
}

} // namespace corvane
