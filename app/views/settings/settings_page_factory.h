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
class SyncSessionHolder;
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

    // The app-wide holders of the tree.
    static SettingsPageHolders of(AppStateTree &tree, ui::KitTime time);
};

// "account", "appearance", "audio", "local_storage", "storage", "language",
// "privacy" and "editing_rules" have a page; any other key (or a page whose
// holder is missing) shows an empty pane named "SettingsPage-<key>".
CORVANE_APP_EXPORT QWidget *buildSettingsPage(const QString &key, const SettingsPageHolders &holders);

} // namespace corvane
