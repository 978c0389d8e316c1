#pragma once

// How the home window's selections follow navigation, new data and the
// trash, and what a click on a podcast card selects.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/trash_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/pending_holders.h"

#include <QObject>

#include <functional>
#include <optional>

namespace corvane {

// The person selection as the home window reads and drives it. The contacts
// holder is adapted to it; without one nobody is ever selected.
class CORVANE_APP_EXPORT HomeContacts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HomeContacts() override;
    virtual QList<Contact> contacts() const = 0;
    virtual std::optional<Contact> selectedContact() const = 0;
    virtual void resetSelectedContact() = 0;
    virtual void selectContact(const Contact &contact) = 0;

signals:
    void changed();
};

// The selection rules over the real holders. Every step reads the holders'
// current state; `isShown` tells whether the window is still on screen.
class CORVANE_APP_EXPORT HomeSelection {
public:
    struct Holders {
        NavigationCubit &navigation;
        RecordingCubit &recordings;
        TrashCubit &trash;
        DetailPaneCubit &detailPane;
        HomeContacts *contacts = nullptr;
        std::function<bool()> isShown;
    };

    explicit HomeSelection(Holders holders);

    // The selected podcast is kept by the next navigation sync.
    void setKeepSelection() { m_keepSelection = true; }
    bool keepSelection() const { return m_keepSelection; }

    // A new navigation state.
    void syncForNavigation(const NavigationState &navigation);
    // A new recordings state; `previousWatched` is the watched list before it.
    void onRecordings(const QList<Recording> &previousWatched, const RecordingState &next);
    // A new contacts list; `previous` is the list before it.
    void onContacts(const QList<Contact> &previous);
    // A new trash state (called only when its ids changed).
    void onTrash(const TrashState &previous, const TrashState &next);
    void syncTrashSelection(const TrashState &trash, bool force, const std::optional<TrashState> &previous);
    // After Recently Deleted was emptied.
    void afterTrashEmptied();
    void openRecentlyOpenedPodcast(const Recording &recording);
    // A plain, Ctrl- or Shift-click on a card.
    void clickPodcast(const Recording &recording, const QList<Recording> &ordered, Qt::KeyboardModifiers modifiers);

    // Whether the trash's deleted ids changed between two states.
    static bool trashIdsChanged(const TrashState &a, const TrashState &b);

private:
    bool shown() const { return !m_holders.isShown || m_holders.isShown(); }
    void selectPodcast(const Recording &recording);
    void resetContact();
    std::optional<QString> selectedContactId() const;

    Holders m_holders;
    bool m_keepSelection = false;
};

} // namespace corvane
