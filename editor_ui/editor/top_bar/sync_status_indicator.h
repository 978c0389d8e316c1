#pragma once

// The cloud icon of the editor's top bar: whether the open recording's edits
// are offline, waiting, being saved or saved. A pure view over what the page
// supplies; it reports nothing.

#include "corvane/clock.h"
#include "corvane/event_stream.h"
#include "corvane/notifier.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include "corvane/live_guard.h"

namespace corvane::ui {

class HoverTooltip;

struct SyncStatusIndicatorConfig {
    bool isConnected = true;
    EventStream<bool> connectivityChanges{};
    bool isUploading = false;
    EventStream<bool> uploadingChanges{};
    // Local changes queued for upload (0 without a database).
    std::function<QCoro::Task<int>()> pendingUploadCount{};
    EditorStringsPtr strings{};
    // True while the editing session holds edits not yet saved.
    QPointer<BoolNotifier> unsavedChanges{};
    // Whether the sync client's most recent upload run ended without error;
    // read when a run ends and at start. None: runs count as successful.
    std::function<bool()> lastUploadSucceeded{};
};

class SyncStatusIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Visual { offline, pending, active, saved };
    static constexpr std::chrono::milliseconds savingPeriod{6000};

    explicit SyncStatusIndicator(SyncStatusIndicatorConfig config, QWidget *parent = nullptr,
                                 KitTime time = KitTime::system());
    ~SyncStatusIndicator() override;

    // New texts and notifier; the streams stay those given at creation.
    void setConfig(SyncStatusIndicatorConfig config);

    Visual visual() const;
    QString tooltipText() const;
    QString iconAsset() const;
    std::optional<QDateTime> lastSavedAt() const { return m_lastSavedAt; }
    HoverTooltip *tooltip() const { return m_tooltip; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void initConnectivity();
    void initSyncStatus();
    void attachDirtyNotifier(BoolNotifier *notifier);
    void onDirtyChanged();
    void endSavingPeriod();
    QCoro::Task<void> refreshPendingUploads();
    QString offlineTooltipText() const;
    bool dirty() const;
    void refresh();

    SyncStatusIndicatorConfig m_config;
    KitTime m_time;
    bool m_isConnected;
    bool m_isUploading;
    bool m_hasPendingUploads = false;
    bool m_lastRunSucceeded = true;
    std::optional<QDateTime> m_lastSavedAt;
    bool m_wasDirty = false;
    bool m_showSaving = false;
    std::unique_ptr<Timer> m_savingTimer;
    StreamSubscription m_connectivity;
    StreamSubscription m_uploading;
    QPointer<BoolNotifier> m_notifier;
    QMetaObject::Connection m_notifierConnection;
    HoverTooltip *m_tooltip = nullptr;
    LifeToken m_alive;
};

} // namespace corvane::ui
