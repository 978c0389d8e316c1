#pragma once

// What the people screens (the person form, the person page, the people list
// and their menus) read and drive: the app-wide holders and a few services
// that tests replace.

#include "app/app_export.h"
#include "app/state/pending_holders.h"
#include "editor_ui/views/action_popover.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace corvane {

class AccountCubit;
class ContactCubit;
class FolderCubit;
class PickerDirectoryStore;
class RecordingCubit;
struct Recording;

// The system's picture chooser: a JPEG or PNG file, or none when cancelled.
using ContactPicturePicker =
    std::function<std::optional<QString>(QWidget *parent, const std::optional<QString> &startDirectory)>;

struct CORVANE_APP_EXPORT PeopleHolders {
    ContactCubit *contacts = nullptr;
    RecordingCubit *recordings = nullptr;
    DetailPaneCubit *detailPane = nullptr;
    AccountCubit *account = nullptr;
    FolderCubit *folders = nullptr;
    // Remembers the picture chooser's folder; none: starts nowhere, remembers nothing.
    std::shared_ptr<PickerDirectoryStore> pickerDirectories;
    // Default: the system's file dialog.
    ContactPicturePicker pickPicture;
    // Opens an address in the system (mail client); false when it cannot.
    // Default: QDesktopServices.
    std::function<bool(const QUrl &)> openUrl;
    // The menu of a podcast shown on a person's page; none: no menu.
    std::function<ui::ActionGroups(QWidget *context, const Recording &)> podcastMenu;
    // The menu of a deleted podcast in Recently Deleted (with its pool); none: no menu.
    std::function<ui::ActionGroups(QWidget *context, const Recording &, const QList<Recording> &pool)>
        deletedPodcastMenu;
};

// The file dialog for a person's picture (jpg, jpeg, png).
std::optional<QString> systemPicturePicker(QWidget *parent,
                                                              const std::optional<QString> &startDirectory);

// A "mailto:" address with the e-mail as its path, so nothing in the address
// can add headers or recipients.
CORVANE_APP_EXPORT QUrl mailtoUrl(const QString &email);

// Opens the mail client on the address; nothing when it cannot be opened.
void openMailto(const PeopleHolders &holders, const QString &email);

} // namespace corvane
