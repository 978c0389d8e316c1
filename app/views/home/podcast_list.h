#pragma once

#include "app/app_export.h"
#include "app/models/folder.h"
#include "app/models/podcast_asset.h"
#include "app/models/recording.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class DownloadTracker;
namespace ui {
class BaseCard;
struct CardMenuState;
class VirtualList;
} // namespace ui

enum class PodcastCardTrailing { none, cloudOff, cloudDownload };
enum class PodcastCardSubtitle { metadata, restoreFailed, restoring };

// How a card shows the podcast's copy on this device.
struct PodcastCardLook {
    bool titlePrimary = false; // else the dimmer secondary colour
    PodcastCardTrailing trailing = PodcastCardTrailing::cloudDownload;
    PodcastCardSubtitle subtitle = PodcastCardSubtitle::metadata;
    bool operator==(const PodcastCardLook &) const = default;
};

// From the podcast's local-copy record (none when the storage holder has none)
// and whether it is ready: before that its copy is the imported file on its
// way up, which is not being restored.
CORVANE_APP_EXPORT PodcastCardLook resolvePodcastCardLook(const std::optional<PodcastLocalCopy> &record,
                                                          bool ready = true);
// The title of the first listed folder with the podcast's folder id.
CORVANE_APP_EXPORT std::optional<QString> folderTitleFor(const Recording &recording, const QList<Folder> &folders);
// The restore progress shown: the byte fraction, else the mean per-file fraction.
CORVANE_APP_EXPORT std::optional<double> restoreProgressValue(const struct DownloadGroupProgress &progress);

// A podcast card's menu entries.
using PodcastMenuBuilder = std::function<ui::ActionGroups(QWidget *context, const Recording &recording,
                                                          const QList<Recording> &ordered,
                                                          const std::shared_ptr<QPointer<QWidget>> &anchor)>;

struct PodcastListConfig {
    QList<Recording> podcasts;
    std::optional<QString> selectedId;
    QSet<QString> additionalSelectedIds;
    std::optional<QColor> background; // the raised surface when unset
    QList<Folder> folders;
    // The storage holder's records; none when the session offers no storage holder.
    std::optional<QHash<QString, PodcastLocalCopy>> copies;
    std::shared_ptr<DownloadTracker> tracker;
    // A card was clicked; `ordered` is the list in screen order.
    std::function<void(const Recording &recording, const QList<Recording> &ordered)> onClick;
    // The card's menu (dots button and right click); none: no menu. `context`
    // is the list, `anchor` the card once built.
    PodcastMenuBuilder menuActions;
};

// The podcast cards of the Podcasts and folder panes. Only the cards in view
// exist as widgets.
class CORVANE_APP_EXPORT PodcastList : public QWidget {
    Q_OBJECT
public:
    explicit PodcastList(PodcastListConfig config, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~PodcastList() override;

    const PodcastListConfig &config() const { return m_config; }
    void setConfig(PodcastListConfig config);

    ui::VirtualList *list() const { return m_list; }
    QWidget *emptyView() const { return m_empty; }
    // The card of a podcast while it is built; null otherwise.
    ui::BaseCard *cardFor(const QString &recordingId) const;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The card with the keys (its podcast's id; empty: none) and whether it
    // had them from the keyboard.
    struct FocusedCard {
        QString id;
        bool byKeyboard = false;
    };
    FocusedCard focusedCard() const;
    void refocusCard(const FocusedCard &card);
    QWidget *buildCard(int index);
    void sync(bool sameRows);

    PodcastListConfig m_config;
    ui::KitTime m_time;
    ui::VirtualList *m_list = nullptr;
    QWidget *m_empty = nullptr;
    // The open menu of a podcast's card: the card rebuilt for it follows it.
    QHash<QString, std::shared_ptr<ui::CardMenuState>> m_openMenus;
    int m_measuredWidth = -1;
    bool m_pending = false; // rows wait for the first showing to be measured
};

} // namespace corvane
