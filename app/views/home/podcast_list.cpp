#include "app/views/home/podcast_list.h"
#include "app/views/home/podcast_drag.h"

#include "app/attachments/download_tracker.h"
#include "app/views/home/flat_layouts.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/thin_scroll_bar.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace corvane {

using namespace ui;

namespace {

struct PodcastListLook {
    int cardGap = 8;
    int listPadding = 12;
    int cardRightInset = 11;
    int folderGap = 12;
    int folderIconGap = 4;
    int emptyGap = 12;
};
const PodcastListLook kListLook;

KitText *secondaryXs(const QString &text, KitText::Mode mode = KitText::Mode::singleLine)
{
    return new KitText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); },
                       mode);
}

// Date, then the folder icon (in the row's secondary colour) and title when
// the podcast is filed.
QWidget *metadataRow(const Recording &recording, const std::optional<QString> &folderTitle, const QColor &iconColour)
{
    auto *host = new QWidget;
    host->setObjectName(QStringLiteral("card-metadata"));
    auto *row = flatRow(host);
    auto *date = secondaryXs(TimeFormatUtils::formatShortDate(recording.createdAt));
    date->setObjectName(QStringLiteral("card-date"));
    row->addWidget(date);
    if (folderTitle) {
        row->addSpacing(kListLook.folderGap);
        auto *icon = new VeskIcon(iconAsset(QStringLiteral("icon_folder")), VeskIconSize::small, iconColour);
        icon->setObjectName(QStringLiteral("card-folder-icon"));
        row->addWidget(icon);
        row->addSpacing(kListLook.folderIconGap);
        auto *title = secondaryXs(*folderTitle, KitText::Mode::elided);
        title->setObjectName(QStringLiteral("card-folder"));
        row->addWidget(title, 1);
    } else {
        row->addStretch(1);
    }
    return host;
}

// The card's small trailing icon, drawn from a picture made once per icon,
// colour and pixel ratio: a scrolled list paints many cards a frame.
class CardIcon final : public QWidget {
public:
    CardIcon(QString asset, QColor colour) : m_asset(std::move(asset)), m_colour(colour)
    {
        setFixedSize(iconEdge(VeskIconSize::small), iconEdge(VeskIconSize::small));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double dpr = devicePixelRatioF();
        const QString key = m_asset + QLatin1Char('|') + m_colour.name(QColor::HexArgb) + QLatin1Char('|')
                            + QString::number(dpr);
        static QHash<QString, QPixmap> cache;
        auto found = cache.constFind(key);
        if (found == cache.constEnd()) {
            QPixmap picture(size() * dpr);
            picture.setDevicePixelRatio(dpr);
            picture.fill(Qt::transparent);
            QPainter ip(&picture);
            ip.setRenderHint(QPainter::Antialiasing);
            paintIcon(ip, QRectF(QPointF(0, 0), QSizeF(size())), m_asset, m_colour);
            ip.end();
            found = cache.insert(key, picture);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, *found);
    }

private:
    QString m_asset;
    QColor m_colour;
};

// "Restoring" with how far the recording's local copy is back, following the
// tracker: the share the details page shows for the same files and progress.
class RestoreProgressRow final : public QWidget {
public:
    RestoreProgressRow(const std::shared_ptr<DownloadTracker> &tracker, const QString &recordingId, int totalFiles,
                       int presentFiles, KitTime time)
        : m_time(time)
    {
        setObjectName(QStringLiteral("card-restoring"));
        m_layout = new QStackedLayout(this);
        const auto shareOf = [totalFiles, presentFiles](const DownloadGroupProgress &progress) {
            return restoredShare(totalFiles, presentFiles, progress.files, restoreProgressValue(progress));
        };
        // Cards are built anew as the list changes; a tag that is already
        // watched sends nothing to a new listener until it moves, so the row
        // starts from the tracker's progress now.
        const bool following = tracker && !tracker->isDisposed();
        show(shareOf(following ? tracker->progressOf(recordingId) : DownloadGroupProgress{}));
        if (following) {
            const LiveGuard guard(this);
            m_watch = tracker->watchByTag(recordingId, [guard, shareOf](const DownloadGroupProgress &progress) {
                if (guard)
                    guard->show(shareOf(progress));
            });
        }
    }
    std::optional<double> value() const { return m_value; }

private:
    void show(std::optional<double> value)
    {
        if (m_bar && value == m_value)
            return;
        m_value = value;
        std::optional<QString> detail;
        if (value)
            detail = QString::number(std::lround(*value * 100)) + QStringLiteral("%");
        auto *bar = new VeskTransferProgress(value, QStringLiteral("Restoring"), detail, false, nullptr, m_time);
        delete m_bar.data();
        m_bar = bar;
        m_layout->addWidget(bar);
        m_layout->setCurrentWidget(bar);
    }

    KitTime m_time;
    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_bar;
    std::optional<double> m_value;
    std::unique_ptr<DownloadWatch> m_watch;
};

// The storage holder's record of a podcast; none without one.
std::optional<PodcastLocalCopy> localCopyOf(const PodcastListConfig &config, const QString &recordingId)
{
    if (!config.copies)
        return std::nullopt;
    const auto found = config.copies->constFind(recordingId);
    if (found == config.copies->constEnd())
        return std::nullopt;
    return *found;
}

// Whether two configurations show the same cards but for which are selected.
// The callbacks are the pane's own and are not compared.
bool differsOnlyInSelection(const PodcastListConfig &a, const PodcastListConfig &b)
{
    return a.podcasts == b.podcasts && a.background == b.background && a.folders == b.folders
           && a.copies == b.copies && a.tracker == b.tracker;
}

QSet<QString> selectedIdsOf(const PodcastListConfig &config)
{
    QSet<QString> ids = config.additionalSelectedIds;
    if (config.selectedId)
        ids.insert(*config.selectedId);
    return ids;
}

} // namespace

PodcastCardLook resolvePodcastCardLook(const std::optional<PodcastLocalCopy> &record, bool ready)
{
    PodcastCardLook look;
    look.titlePrimary = record && record->enabled;
    if (record && !ready && record->restoring()) {
        look.trailing = PodcastCardTrailing::none;
        return look;
    }
    const bool complete =
        record && record->enabled && record->requiredCount > 0 && record->requiredCount == record->presentCount;
    if (record && (complete || record->restoring()))
        look.trailing = PodcastCardTrailing::none;
    else if (record && record->downloadFailed)
        look.trailing = PodcastCardTrailing::cloudOff;
    else
        look.trailing = PodcastCardTrailing::cloudDownload;
    if (record && record->downloadFailed)
        look.subtitle = PodcastCardSubtitle::restoreFailed;
    else if (record && record->restoring())
        look.subtitle = PodcastCardSubtitle::restoring;
    else
        look.subtitle = PodcastCardSubtitle::metadata;
    return look;
}

std::optional<QString> folderTitleFor(const Recording &recording, const QList<Folder> &folders)
{
    if (!recording.folderId)
        return std::nullopt;
    for (const Folder &f : folders)
        if (f.id == *recording.folderId)
            return f.title;
    return std::nullopt;
}

std::optional<double> restoreProgressValue(const DownloadGroupProgress &progress) { return progress.value(); }

PodcastList::PodcastList(PodcastListConfig config, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_time(time)
{
    setObjectName(QStringLiteral("PodcastList"));
    auto *stack = new QStackedLayout(this);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("podcast-list-empty"));
    auto *column = new QVBoxLayout(m_empty);
    column->addStretch(1);
    column->addWidget(new KitText(QStringLiteral("No podcasts yet"),
                                  [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                  KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(kListLook.emptyGap);
    column->addWidget(new KitText(QStringLiteral("Import your first audio file to start creating your podcast."),
                                  [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                  KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addStretch(1);
    stack->addWidget(m_empty);

    m_list = new VirtualList({}, nullptr, time);
    m_list->setObjectName(QStringLiteral("podcast-list"));
    // Its cards are the Tab stops; the list itself would be one without a ring.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setVerticalScrollBar(new ThinScrollBar(Qt::Vertical));
    stack->addWidget(m_list);
    sync(false);
}

PodcastList::~PodcastList() = default;

void PodcastList::setConfig(PodcastListConfig config)
{
    // Only the selection changed (a click, or the first podcast chosen as the
    // list arrives): the cards whose selection changed are built again, the
    // others stay as they are.
    const auto refocus = qScopeGuard([this, focused = focusedCard()] { refocusCard(focused); });
    if (!m_pending && isVisible() && differsOnlyInSelection(config, m_config)) {
        const QSet<QString> before = selectedIdsOf(m_config);
        const QSet<QString> after = selectedIdsOf(config);
        QSet<QString> changed = (before - after) | (after - before);
        m_config = std::move(config);
        const QList<Recording> &podcasts = std::as_const(m_config).podcasts;
        for (qsizetype i = 0; i < podcasts.size() && !changed.isEmpty(); ++i)
            if (changed.remove(podcasts[i].id))
                m_list->rebuildRow(int(i));
        return;
    }
    // Held for the first show, which lays the cards out (a window made ahead,
    // still hidden, gets the list and then its first selection): nothing to
    // compare against.
    if (m_pending && !isVisible()) {
        m_config = std::move(config);
        sync(false);
        return;
    }
    const auto idsOf = [](const QList<Recording> &list) {
        QStringList ids;
        ids.reserve(list.size());
        for (const Recording &r : list)
            ids << r.id;
        return ids;
    };
    // The same podcasts in the same order with the same titles and the same
    // look (subtitle row and trailing icon) keep their measured heights.
    // Read through const references: the lists are shared with the library
    // holder's state, and a non-const index would copy them whole.
    const QList<Recording> &next = config.podcasts;
    const QList<Recording> &current = std::as_const(m_config).podcasts;
    bool sameRows = next.size() == current.size() && idsOf(next) == idsOf(current);
    for (qsizetype i = 0; sameRows && i < next.size(); ++i) {
        const QString &id = next[i].id;
        const auto lookOf = [&id](const PodcastListConfig &c, const Recording &r) {
            return resolvePodcastCardLook(localCopyOf(c, id), r.status == RecordingStatus::ready);
        };
        sameRows = next[i].title == current[i].title && lookOf(config, next[i]) == lookOf(m_config, current[i]);
    }
    m_config = std::move(config);
    sync(sameRows);
}

void PodcastList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_pending)
        sync(false);
}

void PodcastList::sync(bool sameRows)
{
    auto *stack = static_cast<QStackedLayout *>(layout());
    stack->setCurrentWidget(m_config.podcasts.isEmpty() ? m_empty : static_cast<QWidget *>(m_list));
    // Cards measure their wrapped titles only once laid out in a shown window.
    m_pending = !isVisible();
    if (m_pending) {
        m_list->setConfig({});
        return;
    }
    VirtualListConfig list;
    list.count = int(m_config.podcasts.size());
    list.spacing = kListLook.cardGap;
    // The cards' right inset matches the middle column's 11 on the left.
    list.padding = QMargins(0, kListLook.listPadding, kListLook.cardRightInset, kListLook.listPadding);
    list.estimatedRowHeight = 64;
    list.buildRow = [this](int index) { return buildCard(index); };
    const auto refocus = qScopeGuard([this, focused = focusedCard()] { refocusCard(focused); });
    if (sameRows) {
        m_list->updateRows(std::move(list));
        return;
    }
    // The first cards (the window's first show of the list) are made while
    // the list's viewport is hidden and show with it, at once: a card shown
    // by itself in a shown window lays out the widgets above it again and,
    // with the pointer in the window, asks the display where the pointer is,
    // a round trip that waits for everything the display has still to draw.
    // The card under the pointer still gets its hover when the viewport shows.
    QWidget *viewport = m_list->viewport();
    const bool firstCards = viewport->isVisible() && !viewport->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (firstCards)
        viewport->hide();
    m_list->setConfig(std::move(list));
    if (firstCards)
        viewport->show();
}

PodcastList::FocusedCard PodcastList::focusedCard() const
{
    const QString prefix = QStringLiteral("podcast-card-");
    for (const QWidget *w = QApplication::focusWidget(); w && m_list->isAncestorOf(w); w = w->parentWidget())
        if (w->objectName().startsWith(prefix)) {
            const auto *card = qobject_cast<const ui::BaseCard *>(w);
            return {w->objectName().mid(prefix.size()), !card || card->hasKeyboardFocus()};
        }
    return {};
}

void PodcastList::refocusCard(const FocusedCard &focused)
{
    // A card that had the keys keeps them across a rebuild: its new self,
    // for the same podcast, takes them over, with the ring only if the old
    // one showed it (a card clicked shows none).
    if (focused.id.isEmpty())
        return;
    if (BaseCard *card = cardFor(focused.id); card && !card->hasFocus())
        card->setFocus(focused.byKeyboard ? Qt::OtherFocusReason : Qt::MouseFocusReason);
}

bool PodcastList::event(QEvent *event)
{
    // The cards' hover colours come from the theme at build time.
    if (event->type() == ThemeChangeEvent::type())
        m_list->refresh();
    return QWidget::event(event);
}

void PodcastList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Card heights depend on the width their titles wrap in: measure again.
    // (Rows built before the list was first laid out were measured at the default width.)
    if (m_measuredWidth == width())
        return;
    m_measuredWidth = width();
    if (!m_config.podcasts.isEmpty() && !m_pending)
        sync(false);
}

BaseCard *PodcastList::cardFor(const QString &recordingId) const
{
    for (int i = 0; i < m_config.podcasts.size(); ++i) {
        if (m_config.podcasts[i].id != recordingId)
            continue;
        return qobject_cast<BaseCard *>(m_list->rowWidget(i));
    }
    return nullptr;
}

QWidget *PodcastList::buildCard(int index)
{
    const Recording recording = m_config.podcasts.value(index);
    const PodcastCardLook look =
        resolvePodcastCardLook(localCopyOf(m_config, recording.id), recording.status == RecordingStatus::ready);
    const std::optional<QString> folderTitle = folderTitleFor(recording, m_config.folders);

    BaseCardConfig card;
    card.title = recording.title;
    card.titleMaxLines = 3;
    card.titleStyle = AppTextStyles::bodyMediumM();
    const bool primary = look.titlePrimary;
    card.isSelected = (m_config.selectedId && *m_config.selectedId == recording.id)
                      || m_config.additionalSelectedIds.contains(recording.id);
    card.backgroundColor = m_config.background.value_or(AppColorsContext::colors(this).surface1);
    if (look.trailing != PodcastCardTrailing::none) {
        const QString icon =
            look.trailing == PodcastCardTrailing::cloudOff ? QStringLiteral("icon_cloud_off") : QStringLiteral("icon_cloud_download");
        const QColor colour = AppColorsContext::colors(this).iconSecondary;
        card.trailing = [icon, colour] {
            auto *w = new CardIcon(iconAsset(icon), colour);
            w->setObjectName(QStringLiteral("card-") + icon);
            return w;
        };
    }
    switch (look.subtitle) {
    case PodcastCardSubtitle::restoreFailed:
        card.subtitle = [] {
            auto *w = new KitText(QStringLiteral("Restore failed"),
                                  [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.destructive); });
            w->setObjectName(QStringLiteral("card-restore-failed"));
            return w;
        };
        break;
    case PodcastCardSubtitle::restoring: {
        const auto tracker = m_config.tracker;
        const KitTime time = m_time;
        const QString id = recording.id;
        const std::optional<PodcastLocalCopy> record = localCopyOf(m_config, id);
        const int required = record ? record->requiredCount : 0;
        const int present = record ? record->presentCount : 0;
        card.subtitle = [tracker, id, required, present, time]() -> QWidget * {
            return new RestoreProgressRow(tracker, id, required, present, time);
        };
        break;
    }
    case PodcastCardSubtitle::metadata:
        card.subtitle = [recording, folderTitle, colour = AppColorsContext::colors(this).iconSecondary] {
            return metadataRow(recording, folderTitle, colour);
        };
        break;
    }
    const auto onClick = m_config.onClick;
    const QList<Recording> ordered = m_config.podcasts;
    card.onTap = [onClick, recording, ordered] {
        if (onClick)
            onClick(recording, ordered);
    };

    auto anchor = std::make_shared<QPointer<QWidget>>();
    if (m_config.menuActions) {
        card.actions = m_config.menuActions(this, recording, ordered, anchor);
        card.showMenuButton = true;
    }

    auto *widget = new BaseCard(std::move(card), nullptr, m_time);
    *anchor = widget;
    widget->setObjectName(QStringLiteral("podcast-card-") + recording.id);
    // A card rebuilt while its menu is open ("Move to..." leaves it open)
    // keeps the dots and the hover look until that menu closes.
    const QString id = recording.id;
    if (const auto menu = m_openMenus.value(id); menu && menu->open)
        widget->followMenu(menu);
    else
        m_openMenus.remove(id);
    QPointer<BaseCard> built(widget);
    connect(widget, &BaseCard::menuOpened, this, [this, id, built] {
        if (built)
            m_openMenus.insert(id, built->openMenu());
    });
    PodcastDragSource::attach(widget, recording);
    // The title reads dimmer for podcasts not kept on this device.
    if (auto *title = widget->findChild<KitText *>(QStringLiteral("card-title")))
        title->setStyle([primary](const AppColorsExt &s) {
            return AppTextStyles::bodyMediumM(primary ? s.textPrimary : s.textSecondary);
        });
    return widget;
}

} // namespace corvane
