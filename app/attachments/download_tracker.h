#pragma once

#include "app/app_export.h"

#include "corvane/clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Download progress of one group of files.
struct CORVANE_APP_EXPORT DownloadGroupProgress {
    int files = 0;
    int done = 0;
    int active = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    bool totalsKnown = false;
    std::optional<double> fileFraction;
    std::optional<double> bytesPerSecond;

    // bytes / totalBytes in 0..1 when every total is known; else none.
    std::optional<double> fraction() const;
    // How far the group is: the byte fraction, else the mean per-file
    // fraction; none for the empty progress.
    std::optional<double> value() const;
    friend bool operator==(const DownloadGroupProgress &, const DownloadGroupProgress &) = default;
};

// How far a recording's local copy is restored, in 0..1, from its
// `totalFiles` required files: those outside the download group of
// `groupFiles` count as done, those in it at the group's `groupValue`; without
// a group value, the share of the `presentFiles`. Without a file count the
// group value alone. The home card and the details page both show this.
CORVANE_APP_EXPORT std::optional<double> restoredShare(int totalFiles, int presentFiles, int groupFiles,
                                                       std::optional<double> groupValue);

class DownloadTracker;

// One started download; reports through it reach the tracker only while it
// is the file's current attempt.
class CORVANE_APP_EXPORT DownloadHandle {
public:
    const QString &tag() const { return m_tag; }
    const QString &fileId() const { return m_fileId; }
    int attempt() const { return m_attempt; }
    bool finished() const { return m_finished; }
    void report(qint64 received, std::optional<qint64> total);
    void complete();
    void fail();

private:
    friend class DownloadTracker;
    DownloadHandle(std::weak_ptr<DownloadTracker *> tracker, QString tag, QString fileId, int attempt)
        : m_tracker(std::move(tracker)), m_tag(std::move(tag)), m_fileId(std::move(fileId)), m_attempt(attempt)
    {
    }
    DownloadTracker *tracker() const;

    std::weak_ptr<DownloadTracker *> m_tracker;
    QString m_tag;
    QString m_fileId;
    int m_attempt;
    bool m_finished = false;
};

// A listener on a tag's progress; destroying it stops listening.
class CORVANE_APP_EXPORT DownloadWatch {
public:
    ~DownloadWatch();
    DownloadWatch(const DownloadWatch &) = delete;
    DownloadWatch &operator=(const DownloadWatch &) = delete;

private:
    friend class DownloadTracker;
    DownloadWatch() = default;
    std::function<void()> m_leave;
};

// Download progress of groups of files, one group per tag, published as
// snapshots: at once on start, completion and failure, and coalesced to one
// per 100 ms while bytes arrive.
class CORVANE_APP_EXPORT DownloadTracker {
public:
    using Listener = std::function<void(const DownloadGroupProgress &)>;

    DownloadTracker(Clock &clock = Clock::system(), TimerFactory &timers = TimerFactory::system());
    ~DownloadTracker();
    DownloadTracker(const DownloadTracker &) = delete;
    DownloadTracker &operator=(const DownloadTracker &) = delete;

    void expect(const QStringList &fileIds, const QString &tag);
    // Throws StateError "DownloadTracker has been disposed" after dispose().
    std::shared_ptr<DownloadHandle> start(const QString &fileId, const QString &tag,
                                          std::optional<qint64> totalBytes = std::nullopt);
    // `onProgress` receives the tag's snapshots; the first listener of a tag
    // gets the current one at once. `onEnd` runs when the stream closes
    // (at once after dispose()).
    std::unique_ptr<DownloadWatch> watchByTag(const QString &tag, Listener onProgress,
                                              std::function<void()> onEnd = {});
    // The tag's progress now, as a first listener receives it: the empty
    // progress when the tag has no group or its group is complete. A listener
    // that joins a watched tag reads its start here.
    DownloadGroupProgress progressOf(const QString &tag) const;
    void forgetTag(const QString &tag);
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    friend class DownloadHandle;
    enum class Status { pending, active, done };
    struct Row {
        int attempt = 0;
        Status status = Status::pending;
        qint64 received = 0;
        std::optional<qint64> total;
    };
    struct Group {
        QHash<QString, Row> files;
        QStringList order;
        bool complete() const;
    };
    struct Speed {
        qint64 bytes = 0;
        std::optional<std::pair<qint64, qint64>> lastSample; // (steady ms, bytes)
        std::optional<double> rate;
    };
    struct Stream;

    Group &sessionForNewWork(const QString &tag, const QString &fileId);
    Row *row(const QString &tag, const QString &fileId, int attempt);
    void update(const QString &tag, const QString &fileId, int attempt, qint64 received, std::optional<qint64> total);
    void completeRow(const QString &tag, const QString &fileId, int attempt);
    void failRow(const QString &tag, const QString &fileId, int attempt);
    void markDirty(const QString &tag);
    void maybeStopTimer(const QString &tag);
    void emitProgress(const QString &tag);
    void tickSpeed(const QString &tag);
    void credit(const QString &tag, qint64 bytes);
    DownloadGroupProgress snapshot(const QString &tag) const;
    bool hasInFlight(const QString &tag) const;

    Clock &m_clock;
    TimerFactory &m_timers;
    QHash<QString, Group> m_groups;
    QHash<QString, std::shared_ptr<Stream>> m_streams;
    QHash<QString, std::shared_ptr<Timer>> m_timerByTag;
    QList<std::shared_ptr<Timer>> m_retired;
    QHash<QString, Speed> m_speeds;
    QSet<QString> m_dirty;
    int m_attempts = 0;
    bool m_disposed = false;
    std::shared_ptr<DownloadTracker *> m_self;
};

} // namespace corvane
