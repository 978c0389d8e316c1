/*
 * Shows a podcast that is still being processed or has failed, and lets the user cancel, delete or
 * retry it. The constructor builds the heading, button and card once; after that a change in the
 * recording holder runs follow(), which reads current() and pushes the result into those same
 * widgets. The button and the card call back into two coroutines, cancelOrDelete() and
 * retryImport(). Both copy what they need out of the view before their first suspension, because
 * the view can be destroyed while they wait.
 */
#include "app/views/home/processing_view.h"

#include "app/services/preferences/picker_directory_store.h"
#include "app/state/library/recording_cubit.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/upload_progress_card.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// A task only in form, to fit the chooseFile signature: the static dialog call blocks in its own
// event loop, so the result is ready when the caller gets the task. A cancelled dialog gives a
// null string, which retryImport() catches with isEmpty().
QCoro::Task<QString> openAudioFile(QWidget *context, QString startDirectory)
{
    const QString filter = QStringLiteral("Audio (*.mp3 *.wav *.m4a *.aac *.flac *.ogg)");
    co_return QFileDialog::getOpenFileName(context, QStringLiteral("Import"), startDirectory, filter);
}

} // namespace

// The day is taken from the time as parsed, with no conversion to local time.
// "2024-03-05T23:30:00Z" therefore gives "Mar 5, 2024" even where the local clock already reads
// March 6.
QString processingDateText(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!parsed.isValid())
        return {};
    return QLocale(QLocale::English).toString(parsed, QStringLiteral("MMM d, yyyy"));
}

bool hasProcessingError(const Recording &recording)
{
    return isFailedProcessingStatus(recording.status) || recording.processingError.has_value();
}

DeleteConfirmTexts processingDeleteTexts(bool withError)
{
    // Deleting here is the library's soft delete: the podcast goes to Recently
    // Deleted, and the cloud finishes any processing it has begun.
    DeleteConfirmTexts texts;
    texts.title = QStringLiteral("Are you sure?");
    texts.actionText = QStringLiteral("Delete");
    texts.description =
        withError ? QStringLiteral("This podcast will be moved to Recently Deleted, where you can restore it later.")
                  : QStringLiteral("This podcast will be moved to Recently Deleted, where you can restore it later. "
                                   "Processing that has already started still finishes in the cloud.");
    return texts;
}

// The dependencies are moved into m_deps first and m_recordings is bound from m_deps, not from the
// emptied parameter. This relies on m_deps being declared before m_recordings in the class.
RecordingProcessingView::RecordingProcessingView(Recording recording, RecordingProcessingViewDependencies dependencies,
                                                 QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_recording(std::move(recording))
    , m_deps(std::move(dependencies))
    , m_recordings(m_deps.actions.holders().recordings)
    , m_time(time)
{
    setObjectName(QStringLiteral("RecordingProcessingView"));
    if (!m_deps.chooseFile)
        m_deps.chooseFile = openAudioFile;

    auto *titleBlock = new QWidget;
    auto *titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(12, 0, 0, 0);
    titleColumn->setSpacing(4);
    auto *heading = new KitText(QStringLiteral("Processing..."),
                                [](const AppColorsExt &s) { return AppTextStyles::headerXL(s.textPrimary); });
    heading->setObjectName(QStringLiteral("processing-heading"));
    titleColumn->addWidget(heading);
    m_date = new KitText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    m_date->setObjectName(QStringLiteral("processing-date"));
    titleColumn->addWidget(m_date);

    // The callbacks test this guard instead of holding a bare pointer, so a late press does
    // nothing once the view is gone. They drop the returned task; a QCoro task starts at once and
    // runs on without an owner.
    const LiveGuard guard(this);
    VeskButtonConfig cancel;
    cancel.label = QStringLiteral("Cancel");
    cancel.variant = ButtonVariant::secondary;
    cancel.size = ButtonSize::medium;
    cancel.onPressed = [guard] {
        if (guard)
            guard->cancelOrDelete();
    };
    m_cancel = new VeskButton(cancel, nullptr, time);
    m_cancel->setObjectName(QStringLiteral("processing-cancel"));

    UploadProgressCardConfig card;
    card.recording = m_recording;
    card.onDelete = [guard] {
        if (guard)
            guard->cancelOrDelete();
    };
    card.onRetry = [guard] {
        if (guard)
            guard->retryImport();
    };
    m_card = new UploadProgressCard(std::move(card), nullptr, time);

    DetailPaneLayoutConfig layout;
    layout.child = m_card;
    layout.title = titleBlock;
    layout.actions = {m_cancel};
    layout.headerGap = 40;
    auto *frame = new DetailPaneLayout(std::move(layout));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    // The holder follows the row into its selected podcast; asked after this
    // turn, since the window may be building this view from a state it is handling.
    QMetaObject::invokeMethod(
        this, [this] { m_recordings.watchRecording(m_recording.id); }, Qt::QueuedConnection);
    // The direct call to follow() fills in the date, which is empty so far, and sets the Cancel
    // button's visibility without waiting for the holder's first change.
    m_recordings.listen(this, [this](const RecordingState &) { follow(); });
    follow();
}

RecordingProcessingView::~RecordingProcessingView() = default;

// The id test keeps another podcast's data out of this view while the selection moves. m_recording
// is never updated, so the fallback shows the podcast as it was when the view was made. The result
// is a copy, which the coroutines can keep across a suspension.
Recording RecordingProcessingView::current() const
{
    const RecordingState &s = m_recordings.state();
    if (s.selectedPodcast && s.selectedPodcast->id == m_recording.id)
        return *s.selectedPodcast;
    return m_recording;
}

void RecordingProcessingView::follow()
{
    const Recording now = current();
    m_date->setText(processingDateText(now.createdAt));
    m_cancel->setVisible(!hasProcessingError(now));
    // Starts from the card's present config so that the delete and retry callbacks set in the
    // constructor survive; only the recording is replaced.
    UploadProgressCardConfig card = m_card->config();
    card.recording = now;
    m_card->setConfig(std::move(card));
}

QCoro::Task<void> RecordingProcessingView::cancelOrDelete()
{
    const Recording podcast = current();
    const PodcastActions actions = m_deps.actions;
    auto confirming = actions.confirmDelete(this, podcast, processingDeleteTexts(hasProcessingError(podcast)));
    co_await std::move(confirming);
}

// Chooses a file, deletes the failed podcast, then imports the file. Until the deletion starts, a
// vanished view ends the run; after that only locals are used, so it can finish without the view.
// The recording holder is kept by reference and must outlive the whole run.
QCoro::Task<void> RecordingProcessingView::retryImport()
{
    const LiveGuard self(this);
    const Recording failedPodcast = current();
    RecordingCubit &recordings = m_recordings;
    const auto chooseFile = m_deps.chooseFile;
    // Lives in the coroutine's frame, so the reference below stays valid across the suspensions
    // when no store was supplied.
    PickerDirectoryStore fallback;
    PickerDirectoryStore &directories = m_deps.directories ? *m_deps.directories : fallback;
    QString failure;
    bool failed = false;
    try {
        // The new file is chosen first: a cancelled choice leaves the failed podcast where it is.
        auto resolving = directories.resolve(PickerScope::mediaImport);
        const std::optional<QString> start = co_await std::move(resolving);
        if (!self)
            co_return;
        auto choosing = chooseFile(self.get(), start.value_or(QString()));
        const QString path = co_await std::move(choosing);
        if (path.isEmpty() || !self)
            co_return;
        directories.rememberFile(PickerScope::mediaImport, path);
        // From here on the view may go away with its podcast; the holder carries on.
        auto deleting = recordings.deleteRecording(failedPodcast);
        co_await std::move(deleting);
        recordings.resetSelectedPodcast();
        // The guard is not tested again here, so the import starts even if the deletion took the
        // view with it. The QPointer clears itself if the view is destroyed later.
        auto importing = recordings.createFromAudioFile(QPointer<QWidget>(self.get()), path);
        co_await std::move(importing);
    } catch (const std::exception &e) {
        // Reached from any of the stages: a failed deletion also ends here, and the import is then
        // not tried. The flag is separate from the text because the exception's message may be
        // empty.
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed && self)
        VeskToast::show(QStringLiteral("Failed to retry import: ") + failure, {.type = VeskToastType::error});
}

} // namespace corvane
