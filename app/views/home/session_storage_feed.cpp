/*
 * Presents the storage state of the session's current account in the form the home window reads.
 * follow() runs at construction and on each session change, moves the subscription to the current
 * holder and emits changed(); state() then translates that holder's state on demand, so no copy
 * can go stale. Without a storage page it returns a default state.
 */
#include "app/views/home/session_storage_feed.h"

#include "app/state/podcast_storage_cubit.h"
#include "app/state/sync_session.h"

namespace corvane {

namespace {

// The switch has no default case, so a compiler can warn when a new notice lacks a counterpart
// here.
std::optional<HomeStorageNotice> homeNotice(const std::optional<PodcastStorageNotice> &notice)
{
    if (!notice)
        return std::nullopt;
    switch (*notice) {
    case PodcastStorageNotice::cleanupFailed:
        return HomeStorageNotice::cleanupFailed;
    case PodcastStorageNotice::diskFull:
        return HomeStorageNotice::diskFull;
    case PodcastStorageNotice::removalBlocked:
        return HomeStorageNotice::removalBlocked;
    case PodcastStorageNotice::verificationBlocked:
        return HomeStorageNotice::verificationBlocked;
    case PodcastStorageNotice::updateFailed:
        return HomeStorageNotice::updateFailed;
    }
    return std::nullopt;
}

} // namespace

SessionStorageFeed::SessionStorageFeed(SyncSessionHolder &session, QObject *parent)
    : HomeStorageFeed(parent), m_session(session)
{
    connect(&m_session, &SyncSessionHolder::changed, this, &SessionStorageFeed::follow);
    follow();
}

SessionStorageFeed::~SessionStorageFeed() { disconnect(m_listening); }

void SessionStorageFeed::follow()
{
    const std::shared_ptr<PodcastStorageCubit> page = m_session.storage();
    PodcastStorageStateCubit *holder = page ? &page->holder() : nullptr;
    // Comparing addresses is enough: m_holderOwner keeps the old page alive until the switch
    // below, so a new holder cannot reuse the old address. A session change that keeps the page
    // emits nothing.
    if (holder == m_holder)
        return;
    disconnect(m_listening);
    m_holderOwner = page;
    m_holder = holder;
    if (m_holder)
        m_listening = connect(m_holder, &CubitBase::changed, this, &HomeStorageFeed::changed);
    emit changed();
}

HomeStorageState SessionStorageFeed::state() const
{
    HomeStorageState out;
    if (!m_holder)
        return out;
    const PodcastStorageState &s = m_holder->state();
    out.copies = s.snapshot.copies;
    out.notice = homeNotice(s.notice);
    out.protectedCount = s.protectedCount;
    out.noticeSerial = quint64(s.noticeSerial);
    return out;
}

std::shared_ptr<DownloadTracker> SessionStorageFeed::downloadTracker() const { return m_session.downloadTracker(); }

} // namespace corvane
