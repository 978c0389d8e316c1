#pragma once

// Which detail pane the home window shows, and the key its fade follows:
// pure functions of the navigation, the override stack and the selections.

#include "app/app_export.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/pending_holders.h"

#include <QString>

#include <optional>

namespace corvane {

using HomeDetailOverride = DetailPaneCubit::StateType::DetailOverride;

// The key of the detail pane's content; a new key fades the pane in again.
CORVANE_APP_EXPORT QString detailPaneSelectionKey(const NavigationState &navigation,
                                                  const std::optional<HomeDetailOverride> &top,
                                                  const std::optional<QString> &selectedContactId,
                                                  const std::optional<Recording> &selectedPodcast);

// Whether the pane the user looks at (the whole list, or the open folder) has podcasts.
CORVANE_APP_EXPORT bool paneHasPodcasts(const NavigationState &navigation, const RecordingState &recordings);

// True only without an override, in Podcasts or a folder, with nothing
// selected and no podcast in the pane.
bool showsImportDropZone(bool paneHasPodcasts, const NavigationState &navigation,
                                            bool hasOverride, bool contactSelected, bool podcastSelected);

enum class DetailPaneKind {
    overrideContact,     // a person's page with a back action
    overrideDetails,     // a ready podcast's page with a back action
    overrideProcessing,  // a podcast still in the pipeline, no back action
    overrideEmpty,       // an override of an unknown kind
    settingsPage,        // the profile section's page of `settingsKey`
    podcastDetails,      // the selected ready podcast
    podcastProcessing,   // the selected podcast still in the pipeline
    contact,             // the selected person
    importDropZone,      // the persistent drop zone of an empty pane
    empty,
};

struct DetailPaneChoice {
    DetailPaneKind kind = DetailPaneKind::empty;
    QString id;          // the podcast's or the person's id, where there is one
    QString settingsKey; // in the profile section
    bool hasBack = false;
    bool operator==(const DetailPaneChoice &) const = default;
};

struct DetailPaneInputs {
    NavigationState navigation;
    std::optional<HomeDetailOverride> top;
    std::optional<Recording> selectedPodcast;
    std::optional<QString> selectedContactId;
    bool paneHasPodcasts = false;
    // The status of a podcast by id (an override carries only the id); none when unknown.
    std::function<std::optional<RecordingStatus>(const QString &id)> statusOf;
};

// The first of the six rules that applies.
CORVANE_APP_EXPORT DetailPaneChoice resolveDetailPane(const DetailPaneInputs &inputs);

} // namespace corvane
