#pragma once

#include "app/app_export.h"
#include "app/services/export/export_names.h"
#include "editor_ui/views/vesk_toast.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace corvane {

class AudioExportService;
class AudioService;
class Clock;
class CutListExportService;
class PickerDirectoryStore;
class TimerFactory;
class TranscriptEditCubit;
class VideoSourceStore;
struct DroppedItem;

namespace ui {
class ControlSlider;
class DropdownControl;
class KitText;
class MiniProgressBar;
class OverlayEntry;
class VeskButton;
class VeskDropZone;
class VeskIcon;
class VeskSegmentedControl;
class VeskSwitch;
class VeskTextField;
template<typename T>
class VeskDropdown;
} // namespace ui

// The three ways out of the popup: "Audio", "Transcript", "Timeline".
enum class ExportType { audio, transcription, cutList };

// The answer of the two dialogs before an export; a dialog closed without
// an answer counts as cancel.
enum class ExportWarningAction { cancel, exportAnyway, applyAndExport, saveAndExport };

// What the caller hands the popup; fixed while it is open.
struct ExportPopupArgs {
    std::optional<qint64> commitId;         // none: the session's current composition when the export starts
    std::optional<QString> compositionName; // none for the original or when unknown
    std::chrono::microseconds duration{0};
    QString title; // the recording's title
    TranscriptEditCubit *session = nullptr;
    std::function<QCoro::Task<QString>()> transcriptionText;
    std::optional<ExportClipMs> clipRange;
    // Saves the session's project before an export; absent from the
    // compositions section, which then never asks about unsaved changes.
    std::function<QCoro::Task<void>()> onSave;
    // False while "View changes" is on: pending edits cannot be applied from
    // the popup, and onEditBlocked shows the locked-panel notice instead.
    bool canEdit = true;
    std::function<void()> onEditBlocked;
};

struct ExportSavePanelRequest {
    QString title;
    QString suggestedName;
    QStringList allowedExtensions; // without dots
    std::optional<QString> initialFolder;
};

struct ExportPopupToast {
    QString message;
    std::optional<QString> title;
    ui::VeskToastType type = ui::VeskToastType::info;
};

// The services and platform panels the popup works with. Unset members take
// the application's own: the app-wide export services, the preference
// stores, the host's file panels, the engine's frame-rate probe and the
// window's toasts.
struct CORVANE_APP_EXPORT ExportPopupServices {
    AudioExportService *audio = nullptr;
    CutListExportService *cutList = nullptr;
    PickerDirectoryStore *pickerDirectories = nullptr;
    VideoSourceStore *videoSources = nullptr;
    // Speaker colours as the editor shows them (people's colours included);
    // unset: the colours the transcript's speakers carry themselves.
    AudioService *audioService = nullptr;
    std::function<QCoro::Task<std::optional<QString>>(ExportSavePanelRequest)> savePanel;
    std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> initialFolder)> pickVideo;
    std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> initialFolder)> pickFolder;
    std::function<QCoro::Task<std::optional<double>>(QString path)> probeFps;
    std::function<void()> openOtioSite;
    std::function<void(const ExportPopupToast &)> toast;
    Clock *clock = nullptr;
    TimerFactory *timers = nullptr;

    // Fills every unset member.
    ExportPopupServices withDefaults() const;
};

// The modal export dialog: one composition of a recording, or a clip of it,
// as an audio file, a transcript (TXT or SRT) or a timeline bundle. It
// settles pending and unsaved edits, asks for the destination and hands the
// render to the export services without waiting; it writes only the plain
// text transcript itself. The widget covers the window: the barrier and the
// card in its middle.
class CORVANE_APP_EXPORT ExportPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 393;
    static constexpr int fileNameMaxCharacters = 106;
    static constexpr int bodyHeight = 440;
    static constexpr int timelineBodyHeight = 484;
    static constexpr int wordsOnScreenMin = 4;
    static constexpr int wordsOnScreenMax = 16;

    // The entry point of the editor page and the compositions section: opens
    // the popup over `context`'s window and completes when it closes.
    static QCoro::Task<void> show(QWidget *context, ExportPopupArgs args, ExportPopupServices services = {});
    // Opens it and returns at once; nullptr when `context` has no window.
    static ExportPopup *open(QWidget *context, ExportPopupArgs args, ExportPopupServices services = {});

    ExportPopup(ExportPopupArgs args, ExportPopupServices services);
    ~ExportPopup() override;

    // Closes the popup (the close button, "Cancel", the barrier, Escape).
    void dismiss();
    bool isShownOpen() const { return !m_closed; }

    // The state the popup shows, for its owner's tests.
    ExportType exportType() const { return m_exportType; }
    void setExportType(ExportType type);
    int selectedPreset() const { return m_selectedIndex; }
    void selectPreset(int index);
    QString formatText() const { return m_formatText; }
    QString sampleRateText() const { return m_sampleRateText; }
    QString bitrateOrBitsText() const { return m_bitrateOrBitsText; }
    QString loudnessText() const { return m_loudnessText; }
    QString fileName() const;
    QString defaultFileName() const;
    QString metadataText() const; // the row under the file name
    std::optional<QString> videoPath() const { return m_videoPath; }
    double videoFps() const { return m_videoFps; }
    bool isDetectingFps() const { return m_isDetectingFps; }
    QString transcriptionFormat() const { return m_transcriptionFormat; }
    int wordsOnScreen() const { return m_wordsOnScreen; }
    bool includeSpeakerColours() const { return m_includeSpeakerColours; }
    bool isBusy() const { return m_busy; }
    QWidget *card() const { return m_card; }
    ui::VeskTextField *fileNameField() const { return m_fileName; }

    // The tab's export, as the "Export" button and Enter run it.
    QCoro::Task<void> runExport();

    // The option rows of the Audio tab.
    void chooseFormat(const QString &format);
    void chooseSampleRate(const QString &rate);
    void chooseBitrateOrBits(const QString &value);
    void chooseLoudness(const QString &value);
    void chooseTranscriptionFormat(const QString &format);
    void setWordsOnScreen(double value);
    void setIncludeSpeakerColours(bool include);
    // The video drop zone.
    void dropVideo(const QList<DroppedItem> &items);
    void setVideoDragActive(bool active);
    void detachVideo();

    // Speaker id to "#RRGGBB", the first segment of each speaker deciding.
    static QMap<QString, QString> speakerColourMap(const std::vector<std::pair<QString, quint32>> &segments);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Building and refreshing.
    void build();
    // Takes the theme of the window the popup was placed in.
    void followWindowTheme();
    QWidget *buildAudioOptions();
    QWidget *buildTranscriptOptions();
    QWidget *buildTimelineOptions();
    void refresh();
    void refreshAudio();
    void refreshTranscript();
    void refreshTimeline();
    void refreshBottomBar();
    void centreCard();
    void limitFileName();
    bool isCustom() const;
    std::optional<qint64> exportCommitId() const;
    void showToast(const QString &message, ui::VeskToastType type, std::optional<QString> title = std::nullopt);

    // The exports.
    QCoro::Task<void> handleExportAudio();
    QCoro::Task<void> handleExportTranscription();
    QCoro::Task<void> handleExportCutList();
    // What the audio and the timeline export do differently; runServiceExport
    // is the procedure both follow up to handing the work to their service.
    struct ServiceExport;
    QCoro::Task<void> runServiceExport(ServiceExport steps);
    bool exportRunning() const;
    enum class CheckOutcome { proceed, stop, applyFailed };
    QCoro::Task<CheckOutcome> preExportCheck();
    // The folder an export's panel opens in: the one last used, else the default.
    QCoro::Task<std::optional<QString>> exportStartFolder();
    // The file an export writes, asked in the save panel and remembered;
    // nothing when the user cancelled.
    QCoro::Task<std::optional<QString>> askExportFile(QString title, QString stem, QString extension,
                                                      std::optional<QString> folder);
    // The folder the timeline bundle goes to; nothing when the user cancelled
    // or the video was detached meanwhile.
    QCoro::Task<std::optional<QString>> askTimelineFolder(std::optional<QString> start);
    QCoro::Task<ExportWarningAction> showPendingEditsWarning();
    QCoro::Task<ExportWarningAction> showUnsavedChangesWarning();
    QCoro::Task<QMap<QString, QString>> buildSpeakerColorHexMap();

    // The source video.
    QCoro::Task<void> loadStoredVideo();
    QCoro::Task<void> pickVideoFile();
    QCoro::Task<void> acceptVideoPath(QString path);
    QCoro::Task<void> detectVideoFps(QString path);

    ExportPopupArgs m_args;
    ExportPopupServices m_services;
    QPointer<TranscriptEditCubit> m_session;
    bool m_closed = false;
    bool m_busy = false;

    ExportType m_exportType = ExportType::audio;
    int m_selectedIndex = 0;
    QString m_format;
    QString m_formatText;
    QString m_sampleRateText;
    QString m_bitrateOrBitsText;
    QString m_loudnessText;
    QString m_transcriptionFormat = QStringLiteral("TXT");
    int m_wordsOnScreen = 10;
    bool m_includeSpeakerColours = true;
    std::optional<QString> m_videoPath;
    double m_videoFps = 30;
    bool m_isDetectingFps = false;
    bool m_isVideoDragActive = false;
    quint64 m_videoGeneration = 0;

    // Views.
    QWidget *m_card = nullptr;
    ui::KitText *m_title = nullptr;
    ui::VeskButton *m_closeButton = nullptr;
    ui::VeskSegmentedControl *m_tabs = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_fileTile = nullptr;
    ui::VeskTextField *m_fileName = nullptr;
    ui::KitText *m_metadata = nullptr;
    QStackedWidget *m_options = nullptr;
    ui::VeskDropdown<int> *m_presetDropdown = nullptr;
    ui::VeskDropdown<QString> *m_sampleRateDropdown = nullptr;
    ui::VeskDropdown<QString> *m_formatDropdown = nullptr;
    ui::VeskDropdown<QString> *m_bitsDropdown = nullptr;
    ui::VeskDropdown<QString> *m_loudnessDropdown = nullptr;
    ui::KitText *m_bitsLabel = nullptr;
    QWidget *m_spatialNote = nullptr;
    ui::VeskDropdown<QString> *m_transcriptFormatDropdown = nullptr;
    QWidget *m_srtOptions = nullptr;
    ui::ControlSlider *m_wordsSlider = nullptr;
    ui::VeskSwitch *m_coloursSwitch = nullptr;
    ui::VeskButton *m_otioLink = nullptr;
    ui::VeskDropZone *m_videoDropZone = nullptr;
    QWidget *m_videoCard = nullptr;
    ui::KitText *m_videoName = nullptr;
    ui::KitText *m_videoFpsText = nullptr;
    ui::VeskButton *m_detachButton = nullptr;
    QWidget *m_buttons = nullptr;
    ui::VeskButton *m_cancelButton = nullptr;
    ui::VeskButton *m_exportButton = nullptr;
    ui::MiniProgressBar *m_progress = nullptr;
};

} // namespace corvane
