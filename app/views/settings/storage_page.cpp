/*
 * Shows disk use and the podcast copies held locally, and replaces its whole body on each storage
 * change. StoragePage takes the storage holder from the session, listens to it, asks it to
 * refresh, and hands its state to buildStorageBody(), which makes a new widget tree. Nothing in
 * that tree is updated in place: buttons call out through StorageBodyCallbacks, and a change in
 * the holder comes back through rebuild(). storageFigures() works out the byte counts first, so
 * the text lines, the bar and the legend agree. WrapLayout lets the legend and the section header
 * break into lines on a narrow page.
 */
#include "app/views/settings/storage_page.h"

#include "app/l10n/app_localizations.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/state/sync_session.h"
#include "app/utils/format.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/settings/settings_parts.h"
#include "corvane/live_guard.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

using namespace ui;

namespace {

TextStyle secondaryS(const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); }
TextStyle secondaryXS(const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); }

// Groups of widgets side by side, `spacing` apart and centred on their
// line; a group that does not fit the width starts a new line, `lineSpacing`
// below. Inside a group the widgets keep together, each at its own size.
// With `spread`, a line's first group stays at the left, its last goes to
// the right end and the free room is shared between them, as a title with
// its actions at the end. The widgets stay children of the layout's widget.
class WrapLayout final : public QLayout {
public:
    // The size methods and setGeometry() take no account of margins, so the margins a style would
    // give by default are set to zero.
    WrapLayout(int spacing, int lineSpacing, bool spread)
        : m_spacing(spacing), m_lineSpacing(lineSpacing), m_spread(spread)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrapLayout() override
    {
        // The layout owns its items but not the widgets inside them. They are freed here because
        // the base destructor can no longer reach the overridden takeAt(). takeAt(0) returns null
        // once no item is left, which ends the loop.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addGroup(const QList<QWidget *> &widgets, int innerSpacing = 0)
    {
        Group group;
        group.inner = innerSpacing;
        for (QWidget *w : widgets) {
            // While the layout is not yet in a widget there is no parent to give; Qt reparents the
            // widget when this layout is added to one that has a parent widget.
            addChildWidget(w);
            group.items.append(new QWidgetItem(w));
        }
        m_groups.append(group);
        // Drops what Qt has cached and asks for a new layout pass, so a group added after the
        // first pass is placed as well.
        invalidate();
    }

    // An item that comes through the plain QLayout interface forms a group of one, so it can wrap
    // alone.
    void addItem(QLayoutItem *item) override { m_groups.append(Group{{item}, 0}); }
    int count() const override
    {
        int n = 0;
        for (const Group &g : m_groups)
            n += int(g.items.size());
        return n;
    }
    // Qt numbers the items without knowing of groups, so the index is reduced by each group's size
    // until it falls inside one. With groups of 1 and 2 items, index 2 becomes index 1 of the
    // second group. Null past the end is how Qt's loops over a layout know where to stop.
    QLayoutItem *itemAt(int index) const override
    {
        for (const Group &g : m_groups) {
            if (index < int(g.items.size()))
                return index >= 0 ? g.items[index] : nullptr;
            index -= int(g.items.size());
        }
        return nullptr;
    }
    QLayoutItem *takeAt(int index) override
    {
        for (int i = 0; i < int(m_groups.size()); ++i) {
            Group &g = m_groups[i];
            if (index < int(g.items.size())) {
                if (index < 0)
                    return nullptr;
                QLayoutItem *item = g.items.takeAt(index);
                // An emptied group would still be counted by lines() and add a gap of m_spacing,
                // so it goes too. g refers into m_groups and must not be used after the removal.
                if (g.items.isEmpty())
                    m_groups.removeAt(i);
                return item;
            }
            index -= int(g.items.size());
        }
        return nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    // The number of lines depends on the width, so the parent layout has to ask heightForWidth()
    // for the height.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        int height = 0;
        for (const Line &line : lines(width))
            height += (height > 0 ? m_lineSpacing : 0) + line.height;
        return height;
    }
    // The preferred width has room for all groups on one line: groups 100, 80 and 90 wide with a
    // spacing of 20 ask for 310.
    QSize sizeHint() const override
    {
        int width = 0;
        for (const Group &g : m_groups)
            width += (width > 0 ? m_spacing : 0) + groupSize(g).width();
        return QSize(width, heightForWidth(width));
    }
    // Groups can move to lines of their own but are not split, so the widest group sets the
    // minimum width. The height is the one needed at that width.
    QSize minimumSize() const override
    {
        int width = 0;
        for (const Group &g : m_groups)
            width = std::max(width, groupSize(g).width());
        return QSize(width, heightForWidth(width));
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        int y = rect.y();
        for (const Line &line : lines(rect.width())) {
            // The room left on the line, shared out only with spread and at least two groups; a
            // lone group therefore stays at the left. It is held at 0 when a group is wider than
            // the rectangle, which then overflows to the right.
            const int extra = m_spread && line.count > 1 ? std::max(0, rect.width() - line.width) : 0;
            int x = rect.x();
            for (int k = 0; k < line.count; ++k) {
                const Group &g = m_groups[line.first + k];
                // Each gap gets the difference of two rounded running shares, so the gaps add up
                // to exactly extra and the last group ends at the right edge. With extra 5 and
                // four groups the shares are 1, 2 and 2; a plain 5 / 3 per gap would lose 2 px.
                if (k > 0)
                    x += m_spacing + extra * k / (line.count - 1) - extra * (k - 1) / (line.count - 1);
                for (int i = 0; i < int(g.items.size()); ++i) {
                    const QSize hint = g.items[i]->sizeHint();
                    x += i > 0 ? g.inner : 0;
                    // Each widget keeps its size hint and is centred in the height of its line, so
                    // a low text lines up with a taller button.
                    g.items[i]->setGeometry(QRect(QPoint(x, y + (line.height - hint.height()) / 2), hint));
                    x += hint.width();
                }
            }
            y += line.height + m_lineSpacing;
        }
    }

private:
    // The unit of wrapping: its items stay on one line, inner px apart.
    struct Group {
        QList<QLayoutItem *> items;
        int inner = 0;
    };
    // A run of count consecutive groups starting at index first in m_groups. width includes the
    // gaps between the groups, and height is that of the tallest one.
    struct Line {
        int first = 0;
        int count = 0;
        int width = 0;
        int height = 0;
    };
    // Widths add up with the inner gap between them, heights take the maximum: widgets of 80x20
    // and 60x32 with an inner gap of 12 give 152x32.
    static QSize groupSize(const Group &g)
    {
        QSize size(0, 0);
        for (const QLayoutItem *item : g.items) {
            const QSize hint = item->sizeHint();
            size.rwidth() += (size.width() > 0 ? g.inner : 0) + hint.width();
            size.rheight() = std::max(size.height(), hint.height());
        }
        return size;
    }
    // Fills lines greedily in the order of the groups. With a spacing of 20 and a width of 220,
    // groups 100, 80 and 90 wide break after the second: 100 + 20 + 80 is 200 and fits, but adding
    // 20 + 90 gives 310. It is computed anew for each call, so no stored result can go stale when
    // a size hint changes.
    QList<Line> lines(int width) const
    {
        QList<Line> out;
        for (int i = 0; i < int(m_groups.size()); ++i) {
            const QSize size = groupSize(m_groups[i]);
            // The first group on a line is accepted whatever its width, so a group wider than the
            // page gets a line to itself.
            if (out.isEmpty() || (out.last().count > 0 && out.last().width + m_spacing + size.width() > width))
                out.append(Line{i, 0, 0, 0});
            Line &line = out.last();
            line.width += (line.count > 0 ? m_spacing : 0) + size.width();
            line.height = std::max(line.height, size.height());
            ++line.count;
        }
        return out;
    }

    QList<Group> m_groups;
    int m_spacing;
    int m_lineSpacing;
    bool m_spread;
};

// One legend entry: an 8 px dot, 6 px and the text.
QWidget *legendEntry(const QString &name, ThemeColourFn colour, const QString &text)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SettingsDot(8, std::move(colour)));
    row->addWidget(settingsText(text, secondaryXS, name + QStringLiteral("-text"), KitText::Mode::singleLine));
    return w;
}

// The returned widget has no parent; the layout it is added to gives it one.
QWidget *emptyState()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("storage-empty"));
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 48, 0, 48);
    column->setSpacing(0);
    column->addWidget(new SettingsBox(QSize(56, 56), 8, [](const AppColorsExt &s) { return s.surface2; },
                                      new SettingsIcon(iconAsset(QStringLiteral("icon_cloud_download")),
                                                       VeskIconSize::regular,
                                                       [](const AppColorsExt &s) { return s.iconSecondary; })),
                      0, Qt::AlignHCenter);
    // The icon is 28 px inside its box.
    if (auto *icon = w->findChild<SettingsIcon *>())
        icon->setFixedSize(28, 28);
    column->addSpacing(16);
    column->addWidget(settingsText(QStringLiteral("Nothing stored on this ") + PodcastActions::device(),
                                   [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); },
                                   QStringLiteral("storage-empty-title"), KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(8);
    // Names no way to restore a copy: no screen offers one yet.
    auto *line = new CappedText(QStringLiteral("Every podcast in your library is preview only right now."), secondaryS,
                                420, Qt::AlignHCenter);
    line->setObjectName(QStringLiteral("storage-empty-line"));
    column->addWidget(line, 0, Qt::AlignHCenter);
    return w;
}

} // namespace

// Total function over unknown figures: a missing capacity or free space stays empty for the texts,
// while barFree turns a missing or negative free space into 0 for the arithmetic.
StorageFigures storageFigures(const PodcastStorageSnapshot &snapshot)
{
    StorageFigures out;
    out.capacity = snapshot.volumeTotalBytes;
    out.free = snapshot.volumeFreeBytes;
    out.appBytes = snapshot.appBytes;
    out.barFree = std::max<qint64>(0, snapshot.volumeFreeBytes.value_or(0));
    if (out.capacity) {
        const qint64 capacity = std::max<qint64>(0, *out.capacity);
        // With a capacity of 500, 200 free and 30 for the application, 270 is left for other
        // files. The volume and the application are separate figures that need not match: 480 free
        // and 30 used would give -10, which becomes 0. With the free space unknown, the 470 not
        // used by the application count as other files.
        out.otherBytes = std::clamp<qint64>(capacity - out.barFree - out.appBytes, 0, capacity);
    }
    return out;
}

StoragePage::StoragePage(SyncSessionHolder &session, std::optional<StoragePageActions> actions, QWidget *parent,
                         KitTime time)
    : QWidget(parent), m_session(session), m_actions(actions.value_or(StoragePageActions{})),
      m_time(time)
{
    setObjectName(QStringLiteral("StoragePage"));
    // The scroll area has to exist before followSession() runs below, because rebuild() reads its
    // scroll bar and swaps its widget. The empty widget only holds the place until then.
    m_scroll = settingsScroll(new QWidget);
    DetailPaneLayoutConfig c;
    c.child = m_scroll;
    c.title = settingsTitle(QStringLiteral("Data & Storage"));
    c.headerGap = 40;
    c.narrow = true;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DetailPaneLayout(std::move(c)));
    // Covers later changes of the session; the direct call after it picks up the holder that is
    // there already.
    connect(&session, &SyncSessionHolder::changed, this, &StoragePage::followSession);
    followSession();
}

// Members are released before the QObject base drops its connections. Disconnecting first keeps a
// change signalled in between from calling rebuild() on a page that is half destroyed.
StoragePage::~StoragePage() { disconnect(m_listening); }

void StoragePage::followSession()
{
    const std::shared_ptr<PodcastStorageCubit> holder = m_session.storage();
    // A session change that leaves the holder as it was keeps the body and does not start another
    // refresh.
    if (holder == m_page)
        return;
    disconnect(m_listening);
    m_page = holder;
    if (m_page) {
        // Connected before refresh(), so a state emitted during that call is not missed.
        m_listening = connect(&m_page->holder(), &CubitBase::changed, this, &StoragePage::rebuild);
        m_page->refresh(); // not awaited: the holder emits what it reads
    }
    // Needed even after refresh(): it shows the state the holder already has, and clears the page
    // when there is no holder.
    rebuild();
}

void StoragePage::rebuild()
{
    // Read before the body is taken out, since the scroll range follows the widget and the
    // position would be lost.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // takeWidget() gives up ownership, so the old body has to be deleted here.
    if (QWidget *old = m_scroll->takeWidget()) {
        // A button of the old body may be the sender of this change.
        old->hide();
        old->deleteLater();
    }
    if (!m_page) {
        m_body = nullptr;
        m_scroll->setWidget(new QWidget);
        return;
    }
    // The callbacks go into widgets that can outlast this call, and the old body lives on until
    // its deferred deletion. They therefore hold a guard on the page and test it before use, not a
    // bare this.
    const LiveGuard self(this);
    // Held weakly so that a body waiting for deletion does not keep the holder of a former account
    // alive; once the holder is gone, the refresh button does nothing.
    std::weak_ptr<PodcastStorageCubit> weakHolder = m_page;
    StorageBodyCallbacks callbacks;
    callbacks.refresh = [weakHolder] {
        if (auto holder = weakHolder.lock())
            holder->refresh(); // not awaited
    };
    callbacks.removeCopy = [self](const Recording &podcast) {
        if (self && self->m_actions.removeCopy)
            self->m_actions.removeCopy(self.get(), podcast);
    };
    callbacks.removeAll = [self] {
        if (self && self->m_actions.removeAll)
            self->m_actions.removeAll(self.get());
    };
    m_body = buildStorageBody(m_page->state(), std::move(callbacks), m_time);
    m_scroll->setWidget(m_body);
    // Restored only after the new body is set. QScrollBar limits the value to its range, so a
    // shorter list ends up at its own end.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *buildStorageBody(const PodcastStorageState &state, StorageBodyCallbacks callbacks, KitTime time)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("storage-body"));
    content->setAutoFillBackground(false);
    const PodcastStorageSnapshot &snapshot = state.snapshot;
    const StorageFigures figures = storageFigures(snapshot);
    const AppLocalizations &l10n = AppLocalizations::of();
    const QList<Recording> local = snapshot.localRecordings();
    const bool removing = !state.removingIds.isEmpty();
    // One copy of the callbacks is shared by the button closures below and lives as long as the
    // last of them. state is only a reference for this call, so the closures copy whatever they
    // need from it.
    const auto shared = std::make_shared<StorageBodyCallbacks>(std::move(callbacks));

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);
    auto *top = new QWidget;
    auto *topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(12, 0, 12, 0);
    topColumn->setSpacing(0);

    // 1. The device row.
    auto *device = new QHBoxLayout;
    device->setSpacing(16);
    device->addWidget(new SettingsBox(QSize(44, 44), 8, [](const AppColorsExt &s) { return s.surface2; },
                                      new SettingsIcon(iconAsset(QStringLiteral("icon_local_drive")),
                                                       VeskIconSize::small,
                                                       [](const AppColorsExt &s) { return s.iconSecondary; })));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(settingsText(figures.free ? l10n.storageFreeBytes(formatBytes(*figures.free))
                                               : QStringLiteral("Storage on this device"),
                                  [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                                  QStringLiteral("storage-free-line"), KitText::Mode::singleLine));
    lines->addWidget(settingsText(figures.capacity
                                      ? l10n.storageTotalOnDevice(formatBytes(*figures.capacity), PodcastActions::device())
                                      : QStringLiteral("Capacity unavailable"),
                                  secondaryS, QStringLiteral("storage-capacity-line"), KitText::Mode::singleLine));
    // The stretch gives the texts the free width and pushes the refresh button to the right end.
    device->addLayout(lines, 1);
    VeskIconButtonConfig refresh;
    refresh.icon = iconAsset(QStringLiteral("icon_refresh"));
    refresh.tooltip = QStringLiteral("Refresh");
    refresh.size = VeskIconButtonSize::inlineSize;
    refresh.isLoading = state.refreshing;
    // While the holder is busy no handler is set, so a press cannot start a second refresh.
    if (!state.busy)
        refresh.onPressed = [shared] {
            if (shared->refresh)
                shared->refresh();
        };
    auto *refreshButton = new VeskIconButton(std::move(refresh), nullptr, time);
    refreshButton->setObjectName(QStringLiteral("storage-refresh"));
    device->addWidget(refreshButton, 0, Qt::AlignVCenter);
    topColumn->addLayout(device);

    // 2. The bar, only with a known capacity.
    if (figures.capacity) {
        topColumn->addSpacing(16);
        // Takes barFree and not free, because free may be empty while the capacity is known.
        auto *bar = new VeskStorageBar(*figures.capacity, figures.barFree, figures.appBytes,
                                       QStringLiteral("Device storage usage"));
        bar->setObjectName(QStringLiteral("storage-bar"));
        topColumn->addWidget(bar);
    }

    // 3. The legend.
    topColumn->addSpacing(12);
    QList<QWidget *> legend;
    legend.append(legendEntry(QStringLiteral("legend-app"),
                              [](const AppColorsExt &s) {
                                  return s.brightness == Brightness::dark ? AppColors::brandPrimary()
                                                                         : AppColors::brandPrimaryLight();
                              },
                              l10n.storageAppUsage(formatBytes(figures.appBytes))));
    legend.append(legendEntry(QStringLiteral("legend-other"), [](const AppColorsExt &s) { return s.surface4; },
                              figures.otherBytes ? QStringLiteral("Other files ") + formatBytes(*figures.otherBytes)
                                                 : QStringLiteral("Other files")));
    legend.append(legendEntry(QStringLiteral("legend-free"), [](const AppColorsExt &s) { return s.surface2; },
                              figures.free ? QStringLiteral("Free space ") + formatBytes(*figures.free)
                                           : QStringLiteral("Free space")));
    // Each entry is a group of its own, so entries wrap one at a time, 20 px apart on a line and 8
    // px between lines.
    auto *legendRow = new WrapLayout(20, 8, false);
    for (QWidget *entry : legend)
        legendRow->addGroup({entry});
    topColumn->addLayout(legendRow);

    // 4. The section header: the summary and "Remove All" at the right end,
    // or under the title when the page is too narrow for both.
    topColumn->addSpacing(40);
    auto *title = settingsText(QStringLiteral("Podcasts Stored on This Device"),
                               [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                               QStringLiteral("storage-section-title"), KitText::Mode::singleLine);
    auto *summary = settingsText(l10n.storagePodcastCount(int(local.size())) + QStringLiteral(", ")
                                     + formatBytes(snapshot.localBytes()),
                                 secondaryS, QStringLiteral("storage-summary"), KitText::Mode::singleLine);
    VeskButtonConfig all;
    all.label = QStringLiteral("Remove All");
    all.size = ButtonSize::small;
    all.variant = ButtonVariant::secondary;
    all.isLoading = removing;
    // Off while any work runs, while copies are being removed and when there is nothing to remove.
    all.enabled = !state.busy && !removing && !local.isEmpty();
    all.onPressed = [shared] {
        if (shared->removeAll)
            shared->removeAll();
    };
    auto *allButton = new VeskButton(std::move(all), nullptr, time);
    allButton->setObjectName(QStringLiteral("storage-remove-all"));
    // With a title 300 px wide and a second group of 200, a page of 600 has 88 px to spare after
    // the 12 px gap. The summary then starts at 400 and ends at 600. Below 512 px the second group
    // moves to its own line at the left.
    auto *header = new WrapLayout(12, 12, true);
    header->addGroup({title});
    header->addGroup({summary, allButton}, 12);
    topColumn->addLayout(header);

    // 5. While copies are removed.
    if (removing) {
        topColumn->addSpacing(12);
        auto *note = settingsText(QStringLiteral("Removing local copies…"), secondaryS,
                                  QStringLiteral("storage-removing"));
        note->setAccessibleName(note->text());
        topColumn->addWidget(note);
    }
    column->addWidget(top);

    // 6. The empty state or the rows.
    column->addSpacing(16);
    // An empty list during a removal does not count as the empty state yet; the note above stands
    // alone until removingIds is empty.
    if (local.isEmpty() && !removing)
        column->addWidget(emptyState());
    bool first = true;
    for (const Recording &podcast : local) {
        // The line goes above each row but the first, so none is left over at the top or after the
        // last row.
        if (!first)
            column->addWidget(inset(new SettingsLine([](const AppColorsExt &s) {
                                        return s.brightness == Brightness::light ? s.surface4 : s.borderSubtle;
                                    }),
                                    12, 0, 12));
        first = false;
        // Tested per podcast: only the rows in removingIds show a spinner, the others keep their
        // button, disabled while the holder is busy.
        const bool beingRemoved = state.removingIds.contains(podcast.id);
        const qint64 bytes = snapshot.copies.value(podcast.id).bytes;
        BaseCardConfig card;
        card.title = podcast.title;
        const QString created = TimeFormatUtils::formatShortDate(podcast.createdAt);
        card.subtitle = [created] { return settingsText(created, secondaryXS, {}, KitText::Mode::singleLine); };
        const bool busy = state.busy;
        const Recording target = podcast;
        // Captures by value only, because podcast and state do not outlive this function while the
        // button's closure does.
        card.trailing = [shared, bytes, beingRemoved, busy, target, time]() -> QWidget * {
            auto *w = new QWidget;
            auto *row = new QHBoxLayout(w);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            row->addWidget(settingsText(formatBytes(bytes), secondaryS, QStringLiteral("copy-bytes"),
                                        KitText::Mode::singleLine),
                           0, Qt::AlignVCenter);
            // Returns before the button is made, so a copy being removed cannot be removed again
            // from its row.
            if (beingRemoved) {
                row->addSpacing(16);
                row->addWidget(new ProgressSpinner(ProgressSpinnerSize::xSmall, std::nullopt, nullptr, time));
                return w;
            }
            row->addSpacing(12);
            VeskButtonConfig remove;
            remove.label = QStringLiteral("Remove copy");
            remove.size = ButtonSize::small;
            remove.variant = ButtonVariant::ghost;
            remove.enabled = !busy;
            remove.onPressed = [shared, target] {
                if (shared->removeCopy)
                    shared->removeCopy(target);
            };
            auto *button = new VeskButton(std::move(remove), nullptr, time);
            button->setObjectName(QStringLiteral("copy-remove"));
            row->addWidget(button, 0, Qt::AlignVCenter);
            return w;
        };
        auto *row = new BaseCard(std::move(card), nullptr, time);
        row->setObjectName(QStringLiteral("copy-") + podcast.id);
        column->addWidget(row);
    }
    // Takes up the height left over, so a short list stays at the top and its rows are not
    // stretched.
    column->addStretch(1);
    return content;
}

} // namespace corvane
