// The Transcript and Timeline tabs of the export popup: their options, the
// transcript export (plain text written here, subtitles by the engine), and the
// source video with its frame rate that the timeline export links.
#include "app/views/overlays/export_popup.h"

#include "app/l10n/app_localizations.h"
#include "app/services/app_logger.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/video_source_store.h"
#include "app/services/speakers/audio_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_exports.h"
#include "app/state/recording/session_speakers.h"
#include "app/utils/import_formats.h"
#include "app/views/home/import_drop.h"
#include "app/views/overlays/export_options.h"
#include "app/views/overlays/export_popup_look.h"
#include "corvane/live_guard.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvane {

using namespace ui;

namespace {

// Builds the two tabs, keeps their widgets in step with the popup's members and runs the work
// behind them. The build methods create the widgets and the refresh methods copy the state into
// them, so a setter changes a member first and refreshes afterwards. Exports, pickers and probes
// are coroutines during which the popup may close or be destroyed, so they check a LiveGuard
// before touching members after a wait. Choosing or removing a video also raises
// m_videoGeneration, by which a slower, older lookup or probe sees that its result is out of date.
KitText *tabHeading(const QString &content)
{
    return new KitText(content, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textPrimary); });
}

KitText *tabDescription(const QString &content)
{
    return new KitText(
        content, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
        KitText::Mode::wrapped);
}

// The 64 by 64 tile of the video card.
class VideoTile : public QWidget {
public:
    VideoTile()
    {
        const int side = exportPopupLook().videoTileSide;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Looked up at each paint, so a changed colour set shows with the next repaint.
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        p.drawRoundedRect(QRectF(rect()), ui::corner::xl, ui::corner::xl);
        // The icon keeps 16 pixels free on each side: in the 64 pixel tile that leaves a 32 by 32
        // square.
        paintIcon(p, QRectF(16, 16, width() - 32, height() - 32), iconAsset(QStringLiteral("icon_video_camera_lg")),
                  set.iconSecondary);
    }
};

// The card around the chosen video.
class VideoCard : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setPen(QPen(set.borderSubtle, 1));
        p.setBrush(Qt::NoBrush);
        // A 1 pixel pen is centred on its path. Inset by half a pixel, the outline of a 300 pixel
        // wide card runs from 0.5 to 299.5 and fills whole pixels; on the bare rectangle its outer
        // half would be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::corner::xl, ui::corner::xl);
    }
};

// Accepts both separators whatever the platform and cuts after the last one: "C:\clips\a.mov"
// gives "a.mov". A path without a separator comes back whole, and one that ends in a separator
// gives an empty name.
QString fileNameOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Drops the alpha byte and pads each channel to two digits: 0xFF0A5BCD becomes "#0A5BCD". Without
// the zero padding the red part would shrink to one digit and the colour would be misread.
QString hexColour(quint32 argb)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("#%1%2%3")
        .arg(c.red(), 2, 16, QChar(u'0'))
        .arg(c.green(), 2, 16, QChar(u'0'))
        .arg(c.blue(), 2, 16, QChar(u'0'))
        .toUpper();
}

} // namespace

// ---- Transcript tab --------------------------------------------------------

QWidget *ExportPopup::buildTranscriptOptions()
{
    const ExportPopupLook &look = exportPopupLook();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(look.rowSpacing);

    m_transcriptFormatDropdown = new VeskDropdown<QString>(VeskDropdownConfig<QString>{});
    m_transcriptFormatDropdown->setFixedWidth(look.dropdownWidth);
    m_transcriptFormatDropdown->setObjectName(QStringLiteral("export-transcript-format"));
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(tabHeading(QStringLiteral("Format")), 1, Qt::AlignVCenter);
    formatRow->addWidget(m_transcriptFormatDropdown, 0, Qt::AlignVCenter);
    column->addLayout(formatRow);

    // The subtitle settings share one container so that refreshTranscript() can hide them together
    // when the format is TXT.
    m_srtOptions = new QWidget;
    auto *srt = new QVBoxLayout(m_srtOptions);
    srt->setContentsMargins(0, 0, 0, 0);
    srt->setSpacing(look.rowSpacing / 2);
    srt->addWidget(tabHeading(QStringLiteral("Words on screen")));
    srt->addWidget(tabDescription(
        QStringLiteral("Display podcast captions one word at a time for improved readability and engagement.")));
    ControlSliderConfig slider;
    slider.value = m_wordsOnScreen;
    slider.min = wordsOnScreenMin;
    slider.max = wordsOnScreenMax;
    slider.step = 1;
    slider.fractionDigits = 0;
    slider.semanticLabel = QStringLiteral("Words on screen");
    // The slider and the switch take the clock and the timers by dereferencing the pointers, so
    // both services must be set before this page is built.
    m_wordsSlider = new ControlSlider(std::move(slider), *m_services.clock, *m_services.timers);
    m_wordsSlider->setObjectName(QStringLiteral("export-words"));
    srt->addWidget(m_wordsSlider);
    auto *coloursRow = new QHBoxLayout;
    auto *coloursText = new QVBoxLayout;
    coloursText->setSpacing(4);
    coloursText->addWidget(tabHeading(QStringLiteral("Include speaker colour")));
    coloursText->addWidget(tabDescription(
        QStringLiteral("Preserve speaker colours from your project and include them in the exported captions.")));
    coloursRow->addLayout(coloursText, 1);
    // The light brand colour is just a start value; refreshTranscript() replaces it with the one
    // from the popup's current colours.
    m_coloursSwitch = new VeskSwitch(m_includeSpeakerColours, [this](bool on) { setIncludeSpeakerColours(on); },
                                     VeskSwitchSize::medium, AppColorsExt::forBrightness(Brightness::light).brand,
                                     nullptr, KitTime{*m_services.clock, *m_services.timers});
    m_coloursSwitch->setObjectName(QStringLiteral("export-speaker-colours"));
    m_coloursSwitch->setAccessibleLabel(QStringLiteral("Include speaker colour"));
    coloursRow->addWidget(m_coloursSwitch, 0, Qt::AlignTop);
    srt->addLayout(coloursRow);
    column->addWidget(m_srtOptions);
    // Takes up the spare height, so the rows stay at the top when the subtitle settings are
    // hidden.
    column->addStretch(1);
    return page;
}

// Pushes the transcript settings into the widgets. It needs the widgets from
// buildTranscriptOptions() and can be run again at will, since it reads the members and changes
// none of them.
void ExportPopup::refreshTranscript()
{
    VeskDropdownConfig<QString> format;
    format.items = {{QStringLiteral("TXT"), QStringLiteral("TXT")}, {QStringLiteral("SRT"), QStringLiteral("SRT")}};
    format.value = m_transcriptionFormat;
    format.width = exportPopupLook().dropdownWidth;
    format.onChanged = [this](const QString &value) { chooseTranscriptionFormat(value); };
    m_transcriptFormatDropdown->setConfig(std::move(format));
    m_srtOptions->setVisible(m_transcriptionFormat == QStringLiteral("SRT"));
    // Starts from the slider's present configuration, so the range, the step and the label set at
    // build time survive.
    ControlSliderConfig slider = m_wordsSlider->config();
    slider.value = m_wordsOnScreen;
    slider.onChanged = [this](double value) { setWordsOnScreen(value); };
    m_wordsSlider->setConfig(std::move(slider));
    m_coloursSwitch->setActiveColor(AppColorsContext::colors(this).brand);
    m_coloursSwitch->setValue(m_includeSpeakerColours);
}

// Anything but the exact text "SRT" falls back to TXT, even "srt", so m_transcriptionFormat holds
// one of two values and the comparisons elsewhere can rely on that.
void ExportPopup::chooseTranscriptionFormat(const QString &format)
{
    m_transcriptionFormat = format == QStringLiteral("SRT") ? format : QStringLiteral("TXT");
    refresh();
}

// Rounds to the nearest whole number before limiting it to the allowed range, so 3.6 counts as 4.
// Slider moves that round to the number already held stop here, without a new configuration for
// the slider.
void ExportPopup::setWordsOnScreen(double value)
{
    const int words = std::clamp(int(std::lround(value)), int(wordsOnScreenMin), int(wordsOnScreenMax));
    if (words == m_wordsOnScreen)
        return;
    m_wordsOnScreen = words;
    refreshTranscript();
}

void ExportPopup::setIncludeSpeakerColours(bool include)
{
    m_includeSpeakerColours = include;
    refreshTranscript();
}

// Gives one hex colour per speaker. The first segment of a speaker decides: segments (A, red), (B,
// blue), (A, green) give A red and B blue. Empty names and "Unknown" are left out, so the text
// without a known speaker gets no colour entry.
QMap<QString, QString> ExportPopup::speakerColourMap(const std::vector<std::pair<QString, quint32>> &segments)
{
    QMap<QString, QString> colours;
    for (const auto &[speaker, colour] : segments) {
        if (speaker.isEmpty() || speaker == QStringLiteral("Unknown") || colours.contains(speaker))
            continue;
        colours.insert(speaker, hexColour(colour));
    }
    return colours;
}

// Collects speaker colours from the audio service or, without one, from the session's own
// segments. A failure is logged and ends in an empty map, so the subtitles can still be written
// without colours. After its waits it works on local data alone, which is why the caller, not this
// method, checks whether the popup still exists.
QCoro::Task<QMap<QString, QString>> ExportPopup::buildSpeakerColorHexMap()
{
    const QPointer<TranscriptEditCubit> session = m_session;
    AudioService *audioService = m_services.audioService;
    try {
        if (!session)
            throw std::runtime_error("Editor not initialized");
        std::vector<std::pair<QString, quint32>> segments;
        if (audioService) {
            auto loading = audioService->loadAudioSegments(*session);
            const std::vector<AudioSegment> loaded = co_await std::move(loading);
            for (const AudioSegment &s : loaded)
                segments.emplace_back(s.speaker, s.color);
        } else {
            auto reading = session->speakers().getSpeakerSegments();
            const std::vector<EditorSegment> read = co_await std::move(reading);
            // A segment without a speaker id is named "Unknown" here, the very name that
            // speakerColourMap() skips.
            for (const EditorSegment &s : read)
                segments.emplace_back(s.speakerId.value_or(QStringLiteral("Unknown")),
                                      AudioService::getSpeakerColor(s.speakerId, std::nullopt));
        }
        const QMap<QString, QString> colours = speakerColourMap(segments);
        co_return colours;
    } catch (...) {
        AppLogger::warning(QStringLiteral("Speaker colour map unavailable for subtitles"), std::current_exception());
    }
    const QMap<QString, QString> none;
    co_return none;
}

// Runs one transcript export from the file name to the closing toast. The steps are: settle the
// name, find the start folder, ask for the target, write the file, then close the popup. A failure
// after the busy check lands in the catch block, which leaves the popup open for another try.
QCoro::Task<void> ExportPopup::handleExportTranscription()
{
    if (m_busy)
        co_return;
    const LiveGuard guard(this);
    // Set before the first wait, so a second press during the export returns at the check above.
    // The ways out that keep the popup open must clear it again, or exporting would stay blocked.
    m_busy = true;
    // A copy of its own, because the toast is shown after dismiss() and must not depend on the
    // popup's members by then.
    const auto toast = m_services.toast;
    try {
        QString name = fileName().trimmed();
        if (name.isEmpty())
            name = defaultFileName();
        const bool srt = m_transcriptionFormat == QStringLiteral("SRT");
        const QString extension = srt ? QStringLiteral("srt") : QStringLiteral("txt");
        // Passes on the length that the dot and the extension will add, 4 for ".srt", along with
        // the cleaned name.
        const QString stem = clampExportStem(sanitizeExportFileName(name, QStringLiteral("transcription")),
                                             int(extension.size()) + 1);
        auto starting = exportStartFolder();
        const std::optional<QString> folder = co_await std::move(starting);
        if (!guard)
            co_return;
        auto asking = askExportFile(srt ? QStringLiteral("Save Subtitles As") : QStringLiteral("Save Transcription As"),
                                    stem, u'.' + extension, folder);
        const std::optional<QString> chosen = co_await std::move(asking);
        if (!guard)
            co_return;
        // Cancelling the save panel is no error: the popup stays open, without a toast, and can
        // export again.
        if (!chosen) {
            m_busy = false;
            co_return;
        }
        const QString outputPath = *chosen;
        if (srt) {
            QMap<QString, QString> colours;
            if (m_includeSpeakerColours) {
                auto building = buildSpeakerColorHexMap();
                colours = co_await std::move(building);
                // The export call below reads the commit id and the word count from the popup, so
                // the popup must still exist at this point.
                if (!guard)
                    co_return;
            }
            // The session is looked up afresh, since it may have gone while the save panel was
            // open. A missing one counts as a failed export.
            const QPointer<TranscriptEditCubit> session = m_session;
            if (!session)
                throw std::runtime_error("Editor not initialized");
            auto writing = session->exports().exportSubtitles(exportCommitId(), QStringLiteral("srt"),
                                                              m_wordsOnScreen, outputPath, colours);
            co_await std::move(writing);
        } else {
            if (!m_args.transcriptionText)
                throw std::runtime_error("No transcript to export");
            auto building = m_args.transcriptionText();
            const QString text = co_await std::move(building);
            // Through a temporary file beside it, renamed into place: an earlier
            // file is either kept whole or replaced whole.
            QSaveFile file(outputPath);
            // The checks run in order and stop at the first failure, so commit() is not reached
            // after a failed write and the target keeps its old content. An empty transcript
            // writes 0 bytes, which is not below 0, and so gives an empty file.
            if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
                throw std::runtime_error("Could not write " + outputPath.toStdString() + ": "
                                         + file.errorString().toStdString());
        }
        // The file is already written here. If the popup was closed meanwhile, just the dismissal
        // and the toast are skipped.
        if (!guard || guard->m_closed)
            co_return;
        m_busy = false;
        dismiss();
        toast({AppLocalizations::of(nullptr).exportSuccessful(), std::nullopt, VeskToastType::success});
    } catch (...) {
        AppLogger::error(QStringLiteral("Error exporting transcription"), std::current_exception());
        // The error is logged in either case, but the popup's state and the toast are touched only
        // while it is still open.
        if (guard && !guard->m_closed) {
            m_busy = false;
            toast({AppLocalizations::of(nullptr).exportFailed(), std::nullopt, VeskToastType::error});
        }
    }
}

// ---- Timeline tab ----------------------------------------------------------

QWidget *ExportPopup::buildTimelineOptions()
{
    const ExportPopupLook &look = exportPopupLook();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(look.rowSpacing);
    column->addWidget(tabHeading(QStringLiteral("OpenTimelineIO")));
    // The link sits right under the text it belongs to: its own height already
    // leaves air around its label, so the whole drop zone below still shows
    // when the tab opens.
    auto *intro = new QVBoxLayout;
    intro->setContentsMargins(0, 0, 0, 0);
    intro->setSpacing(0);
    column->addLayout(intro);
    intro->addWidget(tabDescription(QStringLiteral(
        "Export an OpenTimelineIO package for use in compatible post-production and editing workflows.")));
    VeskButtonConfig link;
    link.label = QStringLiteral("Learn more about OpenTimelineIO");
    link.variant = ButtonVariant::ghost;
    link.size = ButtonSize::small;
    link.onPressed = [this] {
        // Calls a copy, so the function object stays alive until the call returns, whatever
        // happens to the popup meanwhile.
        const auto open = m_services.openOtioSite;
        open();
    };
    m_otioLink = new VeskButton(std::move(link));
    m_otioLink->setObjectName(QStringLiteral("export-otio-link"));
    intro->addWidget(m_otioLink, 0, Qt::AlignLeft);
    column->addWidget(tabHeading(QStringLiteral("Source Video")));
    column->addWidget(tabDescription(QStringLiteral("Select the original source video to link with your exported "
                                                 "timeline when opening it in a video editor.")));

    // At least dropZoneHeight high; the illustration and the title need more,
    // so the zone grows to hold them inside its padding.
    VeskDropZoneConfig zone;
    zone.icon = iconAsset(QStringLiteral("icon_video_camera"));
    zone.iconStrokeScale = look.dropZoneIconStrokeScale;
    zone.title = QStringLiteral("Select a source video");
    // The returned task is dropped on purpose of the call's form: a QCoro task starts running at
    // the call and carries on without its owner.
    zone.onTap = [this] { pickVideoFile(); };
    zone.semanticsLabel = QStringLiteral("Select a source video");
    zone.minHeight = look.dropZoneHeight;
    zone.padding = QMargins(look.dropZonePadding, look.dropZonePadding, look.dropZonePadding, look.dropZonePadding);
    m_videoDropZone = new VeskDropZone(std::move(zone));
    m_videoDropZone->setObjectName(QStringLiteral("export-video-drop"));
    // The keyboard reaches the drop zone too: Space or Return picks a video,
    // and its outline lights up while it has the focus.
    m_videoDropZone->setFocusPolicy(Qt::StrongFocus);
    // Sends the zone's key and focus events through eventFilter() below, where they are handled.
    m_videoDropZone->installEventFilter(this);
    column->addWidget(m_videoDropZone);

    m_videoCard = new VideoCard;
    m_videoCard->setObjectName(QStringLiteral("export-video-card"));
    auto *card = new QHBoxLayout(m_videoCard);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(12);
    card->addWidget(new VideoTile, 0, Qt::AlignVCenter);
    auto *details = new QVBoxLayout;
    details->setSpacing(4);
    auto *nameRow = new QHBoxLayout;
    // Elided, so a long file name is shortened instead of pushing the remove button out of the
    // row.
    m_videoName = new KitText(
        QString(), [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textPrimary); },
        KitText::Mode::elided);
    nameRow->addWidget(m_videoName, 1);
    VeskButtonConfig detach;
    detach.icon = iconAsset(QStringLiteral("icon_close_small"));
    detach.variant = ButtonVariant::ghost;
    detach.size = ButtonSize::small;
    detach.tooltip = QStringLiteral("Remove video");
    detach.onPressed = [this] { detachVideo(); };
    m_detachButton = new VeskButton(std::move(detach));
    m_detachButton->setObjectName(QStringLiteral("export-video-detach"));
    nameRow->addWidget(m_detachButton, 0, Qt::AlignVCenter);
    details->addLayout(nameRow);
    details->addWidget(new KitText(QStringLiteral("Frame rate"), [](const AppColorsExt &s) {
        return AppTextStyles::bodyRegularXS(s.textSecondary);
    }));
    m_videoFpsText = new KitText(
        QString(), [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textPrimary); });
    m_videoFpsText->setObjectName(QStringLiteral("export-video-fps"));
    details->addWidget(m_videoFpsText);
    card->addLayout(details, 1);
    column->addWidget(m_videoCard);
    column->addStretch(1);
    return page;
}

// Derives the whole tab from m_videoPath, m_videoFps and the two flags. Widgets are not changed
// anywhere else for a new video, so code that alters these members has to refresh afterwards.
void ExportPopup::refreshTimeline()
{
    // Edits a copy of the current configuration, so the link keeps its label and its handler and
    // gets just the new colour.
    VeskButtonConfig link = m_otioLink->config();
    link.foregroundColor = AppColorsContext::colors(this).brand;
    m_otioLink->setConfig(std::move(link));
    const bool hasVideo = m_videoPath.has_value();
    m_videoDropZone->setVisible(!hasVideo);
    m_videoDropZone->setDragActive(m_isVideoDragActive);
    m_videoCard->setVisible(hasVideo);
    m_videoName->setText(hasVideo ? fileNameOf(*m_videoPath) : QString());
    m_videoFpsText->setText(m_isDetectingFps ? QStringLiteral("Detecting…") : formatFps(m_videoFps));
    // Drops are taken by the popup as a whole, not by the zone alone, and only on the timeline tab
    // while no video is linked. A linked video must be removed before another can be dropped.
    setAcceptDrops(m_exportType == ExportType::cutList && !hasVideo);
}

// Brings back the video saved for this recording. It does not raise the generation: if that was 0
// at the start and the user picks a video, it is 1 when the lookup ends, and the stored path is
// discarded. Removing a video in the meantime has the same effect.
QCoro::Task<void> ExportPopup::loadStoredVideo()
{
    const LiveGuard guard(this);
    const quint64 generation = m_videoGeneration;
    if (!m_session)
        co_return;
    auto resolving = m_services.videoSources->resolve(m_session->recordingId());
    const std::optional<QString> stored = co_await std::move(resolving);
    // A video chosen meanwhile wins.
    if (!guard || guard->m_closed || !stored || generation != guard->m_videoGeneration)
        co_return;
    m_videoPath = stored;
    m_isDetectingFps = true;
    refresh();
    co_await detectVideoFps(*stored);
}

// Opens the picker in the folder remembered for media imports. The popup is checked after both
// waits, since it can close during either; a cancelled picker leaves the present video as it is.
QCoro::Task<void> ExportPopup::pickVideoFile()
{
    const LiveGuard guard(this);
    auto resolving = m_services.pickerDirectories->resolve(PickerScope::mediaImport);
    const std::optional<QString> folder = co_await std::move(resolving);
    if (!guard || guard->m_closed)
        co_return;
    auto picking = m_services.pickVideo(folder);
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!guard || guard->m_closed || !chosen)
        co_return;
    co_await acceptVideoPath(*chosen);
}

// Common end of picking and dropping. The path is taken by value because dropVideo() does not wait
// for the task, and its own copy is gone before the probe ends.
QCoro::Task<void> ExportPopup::acceptVideoPath(QString path)
{
    if (m_closed)
        co_return;
    // Must come before detectVideoFps(), which notes the generation when it starts. Raised
    // afterwards, it would make the new video's own probe look out of date, and "Detecting…" would
    // stay on screen.
    ++m_videoGeneration;
    m_videoPath = path;
    m_isDetectingFps = true;
    refresh();
    // Remembered before the probe, so the folder and the link to the recording are kept even when
    // no frame rate is found.
    m_services.pickerDirectories->rememberFile(PickerScope::mediaImport, path);
    if (m_session)
        m_services.videoSources->save(m_session->recordingId(), path);
    co_await detectVideoFps(path);
}

// Finds the frame rate of the video that is current when it starts. A failed probe is logged and
// treated like one without a result, so the video stays linked.
QCoro::Task<void> ExportPopup::detectVideoFps(QString path)
{
    const LiveGuard guard(this);
    const quint64 generation = m_videoGeneration;
    std::optional<double> probed;
    try {
        auto probing = m_services.probeFps(path);
        probed = co_await std::move(probing);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Video fps probe failed for ") + path, std::current_exception());
    }
    // A probe that ends after the popup closed, or after another video was chosen, changes nothing.
    if (!guard || guard->m_closed || generation != guard->m_videoGeneration)
        co_return;
    // Cleared after the generation check: an outdated probe must not end the "Detecting…" text of
    // the video that replaced its own.
    m_isDetectingFps = false;
    // Without a usable rate m_videoFps keeps its earlier value, which is 30 after a video was
    // removed.
    if (const std::optional<double> fps = snappedProbeFps(probed))
        m_videoFps = *fps;
    refresh();
}

// Raising the generation makes a running probe drop its result, which would otherwise overwrite
// the 30 set here. The stored entry is cleared under the same recording id that loadStoredVideo()
// looks up, so the video does not return the next time.
void ExportPopup::detachVideo()
{
    ++m_videoGeneration;
    m_videoPath.reset();
    m_isDetectingFps = false;
    m_videoFps = 30;
    refresh();
    if (m_session)
        m_services.videoSources->clear(m_session->recordingId());
}

// Acts on a change alone, so repeated calls with the same value cost no refresh.
void ExportPopup::setVideoDragActive(bool active)
{
    if (m_isVideoDragActive == active)
        return;
    m_isVideoDragActive = active;
    refreshTimeline();
}

// Sorts the dropped items into one accepted video or a toast that says what was wrong. Rejected
// drops leave the state of the video untouched.
void ExportPopup::dropVideo(const QList<DroppedItem> &items)
{
    // Qt sends no leave event after a drop, so the highlight has to be switched off here.
    setVideoDragActive(false);
    const ImportDropOutcome outcome = resolveImportDropPayload(items, importVideoExtensions());
    if (std::holds_alternative<ImportDropOnlyFolders>(outcome)) {
        showToast(QStringLiteral("Drop a video file, not a folder."), VeskToastType::error);
    } else if (std::holds_alternative<ImportDropTooManyFiles>(outcome)) {
        showToast(QStringLiteral("Drop a single video file"), VeskToastType::error);
    } else if (std::holds_alternative<ImportDropUnsupported>(outcome)) {
        showToast(QStringLiteral("Link a ") + importAllVideoFormats() + QStringLiteral(" video to your timeline."),
                  VeskToastType::error, QStringLiteral("Unsupported file type"));
    } else if (const auto *accepted = std::get_if<ImportDropAccepted>(&outcome)) {
        acceptVideoPath(accepted->path);
    }
}

bool ExportPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_videoDropZone) {
        // A key that pressOnKey() handles is swallowed, so the zone does not see it as well. Focus
        // events are passed on after the outline is set.
        if (event->type() == QEvent::KeyPress
            && pressOnKey(static_cast<QKeyEvent *>(event), [this] { pickVideoFile(); }))
            return true;
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            m_videoDropZone->setDragActive(m_isVideoDragActive || event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

// Looks just for URLs at this stage; file type and number are judged in dropVideo(). Refusing here
// also keeps the later move and drop events of that drag away from the popup.
void ExportPopup::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setVideoDragActive(true);
}

// Accepts without a check, because Qt sends moves only for a drag that was accepted on entry.
void ExportPopup::dragMoveEvent(QDragMoveEvent *event) { event->acceptProposedAction(); }

void ExportPopup::dragLeaveEvent(QDragLeaveEvent *) { setVideoDragActive(false); }

void ExportPopup::dropEvent(QDropEvent *event)
{
    // Accepted before the content is judged, so an unsuitable file still counts as dropped here
    // and is answered by a toast.
    event->acceptProposedAction();
    dropVideo(droppedItemsFrom(event->mimeData()));
}

} // namespace corvane
