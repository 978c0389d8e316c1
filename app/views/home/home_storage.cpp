/*
 * Turns storage notices into error toasts. `PodcastSyncNotifications` listens to the feed and
 * compares notice serials to tell a new notice from other state changes, then shows the text that
 * `storageNoticeMessage` picks.
 */
#include "app/views/home/home_storage.h"

#include "editor_ui/views/vesk_toast.h"

namespace corvane {

HomeStorageFeed::~HomeStorageFeed() = default;

QString storageNoticeMessage(std::optional<HomeStorageNotice> notice, int protectedCount)
{
    if (!notice)
        return {};
    QString text;
    switch (*notice) {
    case HomeStorageNotice::diskFull:
        text = QStringLiteral("Your device ran out of space. Downloads were cancelled and their local copies removed.");
        break;
    case HomeStorageNotice::cleanupFailed:
        text = QStringLiteral("Your device ran out of space. Some local files could not be removed. Free up space and "
                              "try removing them again.");
        break;
    case HomeStorageNotice::removalBlocked:
        text = QStringLiteral(
            "Local copies cannot be removed until all changes have uploaded. Keep the app open and try again.");
        break;
    case HomeStorageNotice::verificationBlocked:
        text = QStringLiteral("Your older local copies could not be verified. Connect to the internet and try again. "
                              "Your local files have been kept.");
        break;
    case HomeStorageNotice::updateFailed:
        text = QStringLiteral("The local copy could not be updated. Please try again.");
        break;
    }
    // Added to whichever notice was chosen; without a notice the count is ignored, as the function
    // has already returned.
    if (protectedCount != 0)
        text += QStringLiteral(" Podcasts with unuploaded changes were kept.");
    return text;
}

PodcastSyncNotifications::PodcastSyncNotifications(HomeStorageFeed *feed, QObject *parent)
    : QObject(parent)
    , m_feed(feed)
{
    // With no connection made, `follow` never runs and so never meets a null feed.
    if (!feed)
        return;
    // Starting from the current serial keeps an earlier notice silent: if it is 3 now, the first
    // toast waits for a different value.
    m_serial = feed->state().noticeSerial;
    connect(feed, &HomeStorageFeed::changed, this, &PodcastSyncNotifications::follow);
}

void PodcastSyncNotifications::follow()
{
    const HomeStorageState state = m_feed->state();
    if (state.noticeSerial == m_serial)
        return;
    // Stored before the message is checked, so a new serial without a notice counts as handled
    // too.
    m_serial = state.noticeSerial;
    const QString message = storageNoticeMessage(state.notice, state.protectedCount);
    if (message.isEmpty())
        return;
    ui::VeskToastOptions options;
    options.type = ui::VeskToastType::error;
    ui::VeskToast::show(message, options);
}

} // namespace corvane
