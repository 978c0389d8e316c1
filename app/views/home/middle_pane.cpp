/*
 * Shows the middle column for the current navigation section and builds the podcast list's
 * configuration. MiddlePane listens to the navigation state and, when it differs from the one
 * shown, swaps in a newly built pane. PodcastsMiddlePane listens to the recordings, the folders
 * and the optional storage, and recomputes its whole list configuration on a change. Both keep a
 * copy of MiddlePaneHolders, whose cubits are references, so the cubits must outlive the panes.
 */
#include "app/views/home/middle_pane.h"

#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/home/folder_middle_pane.h"
#include "app/views/home/home_storage.h"
#include "app/views/home/podcast_list.h"
#include "app/views/settings/profile_middle_pane.h"
#include "app/views/home/trash_middle_pane.h"
#include "app/views/people/contact_list.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// A centred icon, title and line: the settings section's middle column.
QWidget *centredNote(const QString &objectName, const QString &icon, const QString &title, const QString &line)
{
    // The stretches above and below centre the block vertically; an empty icon or line is left out
    // together with its spacing. The widget is returned without a parent, so the caller has to
    // place or own it.
    auto *w = new QWidget;
    w->setObjectName(objectName);
    auto *column = new QVBoxLayout(w);
    column->addStretch(1);
    if (!icon.isEmpty()) {
        auto *glyph = new ui::InkIcon(iconAsset(icon), VeskIconSize::regular);
        glyph->setFixedSize(48, 48);
        column->addWidget(glyph, 0, Qt::AlignHCenter);
        column->addSpacing(16);
    }
    column->addWidget(new KitText(title, [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                  KitText::Mode::wrapped, Qt::AlignHCenter));
    if (!line.isEmpty()) {
        column->addSpacing(8);
        auto *text = new KitText(line, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                 KitText::Mode::wrapped, Qt::AlignHCenter);
        auto *effect = new QGraphicsOpacityEffect(text);
        effect->setOpacity(0.7);
        text->setGraphicsEffect(effect);
        column->addWidget(text);
    }
    column->addStretch(1);
    return w;
}

} // namespace

PodcastsMiddlePane::PodcastsMiddlePane(MiddlePaneHolders holders, std::optional<QString> folderId, QWidget *parent,
                                       KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_folderId(std::move(folderId))
{
    setObjectName(QStringLiteral("PodcastsMiddlePane"));
    m_list = new PodcastList({}, nullptr, time);
    flatColumn(this)->addWidget(m_list);
    m_holders.recordings.listen(this, [this](const RecordingState &) { follow(); });
    m_holders.folders.listen(this, [this](const FolderState &) { follow(); });
    if (m_holders.storage)
        connect(m_holders.storage, &HomeStorageFeed::changed, this, &PodcastsMiddlePane::follow);
    // Fills the list at once instead of waiting for the first change.
    follow();
}

PodcastListConfig podcastListConfigFor(const MiddlePaneHolders &holders, const std::optional<QString> &folderId)
{
    const RecordingState &s = holders.recordings.state();
    PodcastListConfig c;
    // With a folder given, the podcasts keep their order and those in another folder or in none
    // are dropped: for folder "a", podcasts in "a", "b" and no folder leave just the first. The
    // selection below is not filtered, so selectedId may name a podcast that is not in the list.
    if (folderId) {
        for (const Recording &r : s.watchedPodcasts)
            if (r.folderId == folderId)
                c.podcasts.append(r);
    } else {
        c.podcasts = s.watchedPodcasts;
    }
    if (s.selectedPodcast)
        c.selectedId = s.selectedPodcast->id;
    c.additionalSelectedIds = s.additionalSelectedPodcastIds;
    c.folders = holders.folders.state().folders;
    if (holders.storage) {
        c.copies = holders.storage->state().copies;
        c.tracker = holders.storage->downloadTracker();
    }
    c.onClick = holders.onPodcastClick;
    c.menuActions = holders.podcastMenu;
    return c;
}

void PodcastsMiddlePane::follow()
{
    m_list->setConfig(podcastListConfigFor(m_holders, m_folderId));
}

MiddlePane::MiddlePane(MiddlePaneHolders holders, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_time(time)
{
    setObjectName(QStringLiteral("MiddlePane"));
    // follow() adds panes through layout(), so the column has to be in place before the first
    // call.
    flatColumn(this);
    m_holders.navigation.listen(this, [this](const NavigationState &) { follow(); });
    follow();
}

void MiddlePane::follow()
{
    const NavigationState nav = m_holders.navigation.state();
    // m_shown starts out empty and equals no state, so the first call builds a pane. Whole states
    // are compared: going from folder "a" to folder "b" stays in the same section yet builds a new
    // pane.
    if (m_shown == nav)
        return;
    // The profile pane follows the chosen settings entry itself.
    const bool stayInProfile = m_shown && m_shown->section == NavigationSection::profile
                               && nav.section == NavigationSection::profile && m_current;
    // Recorded before the early return, so that the next change is compared with the latest
    // settings entry and not with the one the pane opened on.
    m_shown = nav;
    if (stayInProfile)
        return;
    QWidget *next = nullptr;
    // Each case has to set next, which goes into the layout unchecked below; a new section needs
    // its own case here.
    switch (nav.section) {
    case NavigationSection::podcasts:
        next = new PodcastsMiddlePane(m_holders, std::nullopt, nullptr, m_time);
        break;
    case NavigationSection::folder:
        if (nav.folderId)
            next = new FolderMiddlePane(m_holders, *nav.folderId, nullptr, m_time);
        else
            next = new PodcastsMiddlePane(m_holders, std::nullopt, nullptr, m_time);
        break;
    case NavigationSection::contacts:
        next = new ContactsMiddlePane(m_holders.people, nullptr, m_time);
        break;
    case NavigationSection::recentlyDeleted:
        next = new TrashMiddlePane(m_holders.trash, m_holders.people, nullptr, m_time);
        break;
    case NavigationSection::settings:
        next = centredNote(QStringLiteral("SettingsMiddlePane"), QStringLiteral("icon_filter_settings_sort"),
                           QStringLiteral("Settings"), QStringLiteral("Coming soon"));
        break;
    case NavigationSection::profile:
        next = new ProfileMiddlePane(m_holders.navigation);
        break;
    }
    if (m_current) {
        // A pane that has the keys is hidden first, so that they move on as
        // it hides; deleted while shown, it would take them along.
        if (const QWidget *keys = QApplication::focusWidget(); keys && m_current->isAncestorOf(keys))
            m_current->hide();
        // Deletion waits for the event loop, since the navigation change may come from a click
        // inside the very pane being replaced.
        m_current->deleteLater();
    }
    m_current = next;
    layout()->addWidget(next);
}

} // namespace corvane
