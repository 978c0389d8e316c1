#pragma once

// What the home window reads of the device's storage: the local-copy record
// of each podcast, the download progress of restores and the storage
// notices. The sync session's storage holder is adapted to this feed.

#include "app/app_export.h"
#include "app/models/podcast_asset.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

class DownloadTracker;

enum class HomeStorageNotice { diskFull, cleanupFailed, removalBlocked, verificationBlocked, updateFailed };

struct HomeStorageState {
    QHash<QString, PodcastLocalCopy> copies; // by recording id
    std::optional<HomeStorageNotice> notice;
    int protectedCount = 0; // podcasts kept because of unuploaded changes
    quint64 noticeSerial = 0; // raised with every new notice
    bool operator==(const HomeStorageState &) const = default;
};

class CORVANE_APP_EXPORT HomeStorageFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HomeStorageFeed() override;
    virtual HomeStorageState state() const = 0;
    // The session's download tracker; none without one.
    virtual std::shared_ptr<DownloadTracker> downloadTracker() const { return nullptr; }

signals:
    void changed();
};

// The error toast's text for a notice; empty for none.
CORVANE_APP_EXPORT QString storageNoticeMessage(std::optional<HomeStorageNotice> notice, int protectedCount);

// Shows every new storage notice of the feed (a new notice serial) as an
// error toast; without a feed it does nothing.
class PodcastSyncNotifications : public QObject {
    Q_OBJECT
public:
    PodcastSyncNotifications(HomeStorageFeed *feed, QObject *parent = nullptr);

private:
    void follow();
    HomeStorageFeed *m_feed;
    quint64 m_serial = 0;
};

} // namespace corvane
