#pragma once

// The home window's storage feed over the sync session: the storage page
// holder and the download tracker of the account signed in now (an account
// switch replaces both).

#include "app/views/home/home_storage.h"

#include <QMetaObject>

namespace corvane {

class PodcastStorageStateCubit;
class SyncSessionHolder;

class CORVANE_APP_EXPORT SessionStorageFeed final : public HomeStorageFeed {
    Q_OBJECT
public:
    explicit SessionStorageFeed(SyncSessionHolder &session, QObject *parent = nullptr);
    ~SessionStorageFeed() override;

    HomeStorageState state() const override;
    std::shared_ptr<DownloadTracker> downloadTracker() const override;

private:
    void follow();

    SyncSessionHolder &m_session;
    std::shared_ptr<void> m_holderOwner; // keeps the followed holder alive
    PodcastStorageStateCubit *m_holder = nullptr;
    QMetaObject::Connection m_listening;
};

} // namespace corvane
