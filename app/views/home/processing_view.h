#pragma once

// The detail pane of a podcast still in the import pipeline (or failed on
// the way): "Processing...", its creation date, the pipeline card, and the
// ways out: cancel, delete, or retry a failed upload with another file.

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/views/home/podcast_actions.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class PickerDirectoryStore;
class RecordingCubit;
class UploadProgressCard;
namespace ui {
class KitText;
class VeskButton;
} // namespace ui

struct RecordingProcessingViewDependencies {
    PodcastActions actions;
    // Asks for one audio file, starting in the folder given (empty: anywhere);
    // an empty path when cancelled. Default: the platform's file dialog.
    std::function<QCoro::Task<QString>(QWidget *context, QString startDirectory)> chooseFile{};
    // Where the import dialog remembers its folder; the default store when none.
    PickerDirectoryStore *directories = nullptr;
};

// "MMM d, yyyy" of a stored date-time text; empty when it does not parse.
CORVANE_APP_EXPORT QString processingDateText(const QString &text);
// Whether the podcast failed: a failed status, or a processing error text.
CORVANE_APP_EXPORT bool hasProcessingError(const Recording &recording);
// The confirmation of cancelling (no error) or deleting (with an error).
CORVANE_APP_EXPORT DeleteConfirmTexts processingDeleteTexts(bool withError);

class CORVANE_APP_EXPORT RecordingProcessingView : public QWidget {
    Q_OBJECT
public:
    RecordingProcessingView(Recording recording, RecordingProcessingViewDependencies dependencies,
                            QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~RecordingProcessingView() override;

    // The selected podcast when it is this one, else the recording given.
    Recording current() const;
    UploadProgressCard *card() const { return m_card; }
    ui::VeskButton *cancelButton() const { return m_cancel; }

    QCoro::Task<void> cancelOrDelete();
    QCoro::Task<void> retryImport();

private:
    void follow();

    Recording m_recording;
    RecordingProcessingViewDependencies m_deps;
    RecordingCubit &m_recordings;
    ui::KitTime m_time;
    ui::KitText *m_date = nullptr;
    ui::VeskButton *m_cancel = nullptr;
    UploadProgressCard *m_card = nullptr;
};

} // namespace corvane
