#pragma once

// Which page the detail pane shows for a settings key of the profile section.

#include "app/app_export.h"
#include "app/views/settings/account_page.h"
#include "app/views/settings/storage_page.h"
#include "editor_ui/views/control_support.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace corvane {

class AccountCubit;
class AppStateTree;
class AudioSettingsCubit;
class ContactCubit;
class PodcastActions;
class SyncSessionHolder;
struct PeopleHolders;
class ThemeCubit;

struct CORVANE_APP_EXPORT SettingsPageHolders {
    AccountCubit *account = nullptr;
    ContactCubit *contacts = nullptr;
    SyncSessionHolder *session = nullptr;
    AudioSettingsCubit *audio = nullptr;
    ThemeCubit *theme = nullptr;
    ui::KitTime time = ui::KitTime::system();
    AccountPageHooks accountHooks{};
    std::optional<StoragePageActions> storageActions{};

    // The app-wide holders of the tree. With the home window's people
    // holders the account page edits the user's person with the people
    // dialog and shows its "Additional Information"; with its podcast actions
    // the storage page removes copies through their confirmations.
    static SettingsPageHolders of(AppStateTree &tree, ui::KitTime time, const PeopleHolders *people = nullptr,
                                  const PodcastActions *podcastActions = nullptr);
};

// The account page's "Edit" (the people dialog on the user's person) and its
// "Additional Information" over the people holders.
CORVANE_APP_EXPORT AccountPageHooks accountPageHooks(const PeopleHolders &people);

// The storage page's removals through the podcast confirmations.
CORVANE_APP_EXPORT StoragePageActions storagePageActions(const PodcastActions &podcastActions);

// "account", "appearance", "audio", "local_storage", "storage", "language",
// "privacy" and "editing_rules" have a page; any other key (or a page whose
// holder is missing) shows an empty pane named "SettingsPage-<key>".
QWidget *buildSettingsPage(const QString &key, const SettingsPageHolders &holders);

} // namespace corvane
