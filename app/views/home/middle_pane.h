#pragma once

#include "app/app_export.h"
#include "app/state/navigation_cubit.h"
#include "app/views/home/podcast_list.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class FolderCubit;
class HomeStorageFeed;
class TrashCubit;
struct PeopleHolders;
class PodcastList;
class RecordingCubit;

struct MiddlePaneHolders {
    NavigationCubit &navigation;
    RecordingCubit &recordings;
    FolderCubit &folders;
    // The People and Recently Deleted panes.
    const PeopleHolders &people;
    TrashCubit &trash;
    HomeStorageFeed *storage = nullptr;
    // A card click, with the list in screen order.
    std::function<void(const Recording &, const QList<Recording> &)> onPodcastClick{};
    // A podcast card's menu; none: the cards offer no menu.
    PodcastMenuBuilder podcastMenu{};
};

// The podcast list's configuration over the holders, with the podcasts of
// one folder (none: all of them).
PodcastListConfig podcastListConfigFor(const MiddlePaneHolders &holders,
                                                          const std::optional<QString> &folderId);

// The podcast list of the Podcasts section (or of one folder), following the
// recordings, the folders and the device's storage.
class PodcastsMiddlePane : public QWidget {
    Q_OBJECT
public:
    PodcastsMiddlePane(MiddlePaneHolders holders, std::optional<QString> folderId, QWidget *parent = nullptr,
                       ui::KitTime time = ui::KitTime::system());
    PodcastList *list() const { return m_list; }

private:
    void follow();
    MiddlePaneHolders m_holders;
    std::optional<QString> m_folderId;
    PodcastList *m_list = nullptr;
};

// The middle column: one view per navigation section.
class MiddlePane : public QWidget {
    Q_OBJECT
public:
    MiddlePane(MiddlePaneHolders holders, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    QWidget *current() const { return m_current; }

private:
    void follow();
    MiddlePaneHolders m_holders;
    ui::KitTime m_time;
    std::optional<NavigationState> m_shown;
    QPointer<QWidget> m_current;
};

} // namespace corvane
