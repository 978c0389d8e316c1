#pragma once

#include "app/app_export.h"
#include "app/state/cubit.h"

#include <QString>

#include <optional>

namespace corvane {

enum class NavigationSection { podcasts, folder, contacts, recentlyDeleted, settings, profile };

struct NavigationState {
    NavigationSection section = NavigationSection::podcasts;
    // Set only in the folder section.
    std::optional<QString> folderId;
    // Set only in the profile section.
    std::optional<QString> menuKey;

    bool operator==(const NavigationState &) const = default;
};

// Which section of the home window is shown. Starts fresh at every launch.
class CORVANE_APP_EXPORT NavigationCubit : public Cubit<NavigationState> {
    Q_OBJECT
public:
    explicit NavigationCubit(QObject *parent = nullptr) : Cubit(NavigationState{}, parent) {}

    void navigateToPodcasts() { emitState({NavigationSection::podcasts, {}, {}}); }
    void navigateToFolder(const QString &folderId) { emitState({NavigationSection::folder, folderId, {}}); }
    void navigateToContacts() { emitState({NavigationSection::contacts, {}, {}}); }
    void navigateToRecentlyDeleted() { emitState({NavigationSection::recentlyDeleted, {}, {}}); }
    // Opens the profile section on its "account" item.
    void navigateToProfile() { emitState({NavigationSection::profile, {}, QStringLiteral("account")}); }
    // Only in the profile section; elsewhere nothing happens.
    void selectProfileMenuItem(const QString &menuKey)
    {
        if (state().section == NavigationSection::profile)
            emitState({NavigationSection::profile, {}, menuKey});
    }
    bool isOnPodcasts() const { return state().section == NavigationSection::podcasts; }
};

} // namespace corvane
