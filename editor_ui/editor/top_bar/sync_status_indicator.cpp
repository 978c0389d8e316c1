/*
 * Shows one of four sync states as a cloud icon, or as a labelled pill when offline. Connection
 * changes, upload runs and the dirty notifier each update their own flags, visual() ranks those
 * flags into one state, and refresh() carries the result into the tooltip, the accessible name and
 * the size before repainting. The upload queue is counted asynchronously, so a state may be drawn
 * first from the previous count and corrected when the new one arrives. Subscriptions are made
 * once in the constructor and cancelled in the destructor.
 */
#include "editor_ui/editor/top_bar/sync_status_indicator.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/vesk_icon.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <cmath>

namespace corvane::ui {

namespace {

constexpr int syncIconBox = 28;
constexpr int syncPillPadding = 8;
constexpr int syncPillGap = 4;

QString syncIndicatorOfflineLabel(const EditorStringsPtr &strings)
{
    return strings && !strings->offlineLabel.isEmpty() ? strings->offlineLabel : QStringLiteral("Offline");
}

} // namespace

SyncStatusIndicator::SyncStatusIndicator(SyncStatusIndicatorConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time), m_isConnected(m_config.isConnected),
      m_isUploading(m_config.isUploading)
{
    setObjectName(QStringLiteral("syncStatusIndicator"));
    // The tooltip has to exist before initConnectivity(): the first count runs at once until it
    // has to wait, and an answer that is ready already reaches refresh(), which writes to
    // m_tooltip.
    m_tooltip = new HoverTooltip(this, time.clock, time.timers);
    if (m_config.lastUploadSucceeded)
        m_lastRunSucceeded = m_config.lastUploadSucceeded();
    initConnectivity();
    initSyncStatus();
    attachDirtyNotifier(m_config.unsavedChanges);
}

SyncStatusIndicator::~SyncStatusIndicator()
{
    // Ending the token first makes a count still being awaited stop on resuming instead of writing
    // to a destroyed widget.
    m_alive.end();
    m_connectivity.cancel();
    m_uploading.cancel();
    disconnect(m_notifierConnection);
    m_savingTimer.reset();
}

// The new isConnected and isUploading are stored with the config, but the live flags m_isConnected
// and m_isUploading keep following the streams.
void SyncStatusIndicator::setConfig(SyncStatusIndicatorConfig config)
{
    BoolNotifier *notifier = config.unsavedChanges;
    const bool newNotifier = notifier != m_notifier.data();
    // The subscriptions already made stay; only what is read at each build
    // and the notifier follow the new inputs.
    config.connectivityChanges = m_config.connectivityChanges;
    config.uploadingChanges = m_config.uploadingChanges;
    m_config = std::move(config);
    if (newNotifier)
        attachDirtyNotifier(notifier);
    refresh();
}

bool SyncStatusIndicator::dirty() const
{
    return m_notifier && m_notifier->value();
}

// The order of the tests is the ranking. A lost connection hides all else, and unsaved edits come
// before the saving period, so typing again during those six seconds shows pending rather than
// active. m_isUploading plays no part here; it only serves to notice the end of a run.
SyncStatusIndicator::Visual SyncStatusIndicator::visual() const
{
    if (!m_isConnected)
        return Visual::offline;
    if (dirty())
        return Visual::pending;
    if (m_showSaving)
        return Visual::active;
    // Saved only once nothing waits in the upload queue and the last upload
    // run went through.
    if (m_hasPendingUploads || !m_lastRunSucceeded)
        return Visual::pending;
    return Visual::saved;
}

QString SyncStatusIndicator::tooltipText() const
{
    const EditorStrings s = m_config.strings ? *m_config.strings : EditorStrings{};
    switch (visual()) {
    case Visual::offline:
        return offlineTooltipText();
    case Visual::pending:
        return s.editsAwaitingSyncLabel;
    case Visual::active:
        return s.savingEditsLabel;
    case Visual::saved:
        return s.allEditsSavedLabel;
    }
    return {};
}

QString SyncStatusIndicator::iconAsset() const
{
    switch (visual()) {
    case Visual::offline:
        return QStringLiteral("assets/icons/icon_cloud_off.svg");
    case Visual::pending:
        return QStringLiteral("assets/icons/icon_sync_pending.svg");
    case Visual::active:
        return QStringLiteral("assets/icons/icon_cloud_upload.svg");
    case Visual::saved:
        return QStringLiteral("assets/icons/icon_cloud_check.svg");
    }
    return {};
}

// The dated text needs queued uploads, a successful run seen by this widget and a formatter;
// otherwise the plain offline message is used. A run that ended today at 14:05 local time gives
// the today label followed by ", 02:05 PM", since the C locale keeps AM and PM whatever the user's
// language.
QString SyncStatusIndicator::offlineTooltipText() const
{
    const EditorStrings s = m_config.strings ? *m_config.strings : EditorStrings{};
    if (!m_hasPendingUploads || !m_lastSavedAt || !s.offlineTooltip)
        return s.offlineSaveMessage;
    const QDateTime saved = m_lastSavedAt->toLocalTime();
    const QDateTime now = m_time.clock.now().toLocalTime();
    const QLocale c = QLocale::c();
    const QString time = c.toString(saved.time(), QStringLiteral("hh:mm AP"));
    QString day;
    if (saved.date() == now.date())
        day = s.todayLabel;
    else if (saved.date() == QDateTime(now.date(), QTime(0, 0)).addSecs(-86400).date())
        day = s.yesterdayLabel;
    else
        day = c.toString(saved.date(), QStringLiteral("dd/MM/yyyy"));
    return s.offlineTooltip(day + QStringLiteral(", ") + time);
}

void SyncStatusIndicator::initConnectivity()
{
    // The saved state needs the queue's size, so it is counted at start
    // whatever the connection.
    refreshPendingUploads();
    m_connectivity = m_config.connectivityChanges.listen(this, [this](bool online) {
        const bool was = m_isConnected;
        m_isConnected = online;
        refresh();
        // Going offline recounts the queue, because the offline tooltip chooses its text by it.
        if (was && !online)
            refreshPendingUploads();
    });
}

void SyncStatusIndicator::initSyncStatus()
{
    m_uploading = m_config.uploadingChanges.listen(this, [this](bool uploading) {
        const bool was = m_isUploading;
        m_isUploading = uploading;
        // Only the change from uploading to idle ends a run. It cuts the saving period short, and
        // the time of saving moves on only if the run succeeded while connected.
        if (was && !uploading) {
            m_showSaving = false;
            m_savingTimer.reset();
            m_lastRunSucceeded = m_config.lastUploadSucceeded ? m_config.lastUploadSucceeded() : true;
            if (m_isConnected && m_lastRunSucceeded)
                m_lastSavedAt = m_time.clock.now();
            // What the run left behind decides between saved and waiting.
            refreshPendingUploads();
        }
        refresh();
    });
}

void SyncStatusIndicator::attachDirtyNotifier(BoolNotifier *notifier)
{
    disconnect(m_notifierConnection);
    m_notifier = notifier;
    // Starting from the notifier's present value keeps a switch of notifiers from looking like
    // edits that were just saved.
    m_wasDirty = dirty();
    if (notifier)
        m_notifierConnection = connect(notifier, &ChangeNotifier::changed, this, [this] { onDirtyChanged(); });
}

void SyncStatusIndicator::onDirtyChanged()
{
    const bool now = dirty();
    // Going from dirty to clean starts the saving period. Assigning a new timer replaces a running
    // one, so a second save counts its 6000 ms afresh.
    if (m_wasDirty && !now) {
        m_showSaving = true;
        m_savingTimer = m_time.timers.singleShot(savingPeriod, [this] { endSavingPeriod(); });
    }
    m_wasDirty = now;
    refresh();
}

void SyncStatusIndicator::endSavingPeriod()
{
    m_showSaving = false;
    dropTimer(m_savingTimer);
    refreshPendingUploads();
    refresh();
}

QCoro::Task<void> SyncStatusIndicator::refreshPendingUploads()
{
    if (!m_config.pendingUploadCount)
        co_return;
    const LifeWatch alive = m_alive.watch();
    try {
        auto counting = m_config.pendingUploadCount();
        const int count = co_await std::move(counting);
        // The widget may have been destroyed during the wait, so no member is touched until the
        // watch has been checked.
        if (!alive)
            co_return;
        m_hasPendingUploads = count >= 1;
        refresh();
    } catch (...) {
        // The count is a hint: a failure leaves the last one standing.
    }
}

void SyncStatusIndicator::refresh()
{
    m_tooltip->setContent(TooltipContent{tooltipText(), std::nullopt, 200.0});
    setAccessibleName(tooltipText());
    updateGeometry();
    setFixedSize(sizeHint());
    update();
}

QSize SyncStatusIndicator::sizeHint() const
{
    if (visual() != Visual::offline)
        return QSize(syncIconBox, syncIconBox);
    const QFontMetricsF fm(AppTextStyles::bodyRegularS().font());
    const double label = fm.horizontalAdvance(syncIndicatorOfflineLabel(m_config.strings));
    // The pill is 8 + icon + 4 + label + 8 px wide, rounded up so that a fractional label width is
    // not cut.
    const int w = int(std::ceil(syncPillPadding * 2 + iconEdge(VeskIconSize::small) + syncPillGap + label));
    return QSize(w, syncIconBox);
}

void SyncStatusIndicator::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double e = iconEdge(VeskIconSize::small);
    if (visual() != Visual::offline) {
        paintIcon(p, QRectF((width() - e) / 2, (height() - e) / 2, e, e), iconAsset(), set.iconSecondary);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface3);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    paintIcon(p, QRectF(syncPillPadding, (height() - e) / 2, e, e), iconAsset(), set.iconSecondary);
    const TextStyle style = AppTextStyles::bodyRegularS(set.textSecondary);
    p.setFont(style.font());
    p.setPen(set.textSecondary);
    const double x = syncPillPadding + e + syncPillGap;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
               syncIndicatorOfflineLabel(m_config.strings));
}

} // namespace corvane::ui
