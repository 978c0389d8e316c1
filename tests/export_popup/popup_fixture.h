/*
 * Lets a test open the export popup, answer its panels with preset values and read back the files,
 * toasts and calls that result. SetUp builds the window and the output folder, args() and
 * services() give the popup pointers and callbacks into the fixture, and openPopup() lets it
 * settle. The callbacks read their answer fields when they run, so a test may still change them
 * after opening. Since the popup borrows fixture members, TearDown destroys it and the window
 * before the base class is torn down. The free helpers measure exported files with ffmpeg and
 * ffprobe.
 */
#pragma once

// The export popup over a real editing session of the generated recording,
// in a themed main window, with the export services on fake toasts and the
// fake clock, the panels answered by the test and the toasts recorded.

#include "media_fixture.h"

#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/services/export/export_ui.h"
#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/preferences/video_source_store.h"
#include "app/views/overlays/export_popup.h"
#include "app_window_tree.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"

#include <QFile>
#include <QMainWindow>
#include <QTest>

#include <cstdio>
#include <regex>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace corvane::testing {

// What the export services showed.
class RecordingExportUi final : public ExportUi {
public:
    // Keeps the title only; the callback is dropped, so nothing can be triggered through this
    // toast.
    void showProgressToast(const QString &title, double, std::function<void()>) override { shown << title; }
    void setProgress(double) override {}
    void dismissProgressToast() override {}
    void showToast(const QString &text, EditorToastKind) override { toasts << text; }
    bool canConfirm() const override { return false; }
    QCoro::Task<std::optional<bool>> confirmCancel(std::function<void(std::function<void()>)>) override
    {
        co_return std::nullopt;
    }
    QStringList shown;
    QStringList toasts;
};

// ffmpeg's EBU R128 meter over a file: the integrated loudness, NAN when
// ffmpeg could not read it.
inline double ffmpegLoudness(const QString &path)
{
    // ffmpeg logs the meter's results to stderr, hence 2>&1; the null muxer decodes the file
    // without writing one.
    const std::string command = "ffmpeg -hide_banner -nostats -nostdin -i '" + path.toStdString()
        + "' -filter_complex ebur128=peak=true -f null - 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return NAN;
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    pclose(pipe);
    // The meter also logs running values with an "I: ... LUFS" part, so the search starts at the
    // last "Summary:" to get the final figure.
    const auto summary = output.rfind("Summary:");
    if (summary == std::string::npos) {
        ADD_FAILURE() << "no ebur128 summary from ffmpeg (run scripts/setup.sh):\n" << output;
        return NAN;
    }
    std::smatch m;
    const std::string tail = output.substr(summary);
    // A summary line "I:  -16.2 LUFS" yields -16.2; a value that is not plain digits does not
    // match and ends in NAN.
    if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")))
        return std::stod(m[1]);
    return NAN;
}

// ffprobe's view of a file: "codec rate" of its first audio stream.
inline QString ffprobeAudio(const QString &path)
{
    // csv=p=0 leaves out the section name, so the result reads like "aac,48000". Errors are folded
    // in by 2>&1 and come back as the text.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate "
                                "-of csv=p=0 '"
        + path.toStdString() + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    pclose(pipe);
    return QString::fromStdString(output).trimmed();
}

// A file that cannot be opened and an empty file both give an empty array.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. It returns void because ASSERT_TRUE needs that; a failed assert
// leaves this function only, and the caller runs on.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ExportPopupTest : public MediaSessionTest {
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        // Must precede showWindow(), whose theme manager takes the active palette.
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        showWindow(ui::Brightness::light);
        m_outDir = projectDir() + "/out";
        QDir().mkpath(m_outDir);
    }
    void TearDown() override
    {
        // Deleting the popup clears the QPointer, so nothing is left pointing at it when the
        // window goes.
        if (m_popup)
            delete m_popup.data();
        m_window.reset();
        // Runs pending deleteLater() deletions now, while the session and the fixture's members
        // still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MediaSessionTest::TearDown();
    }

    // May be called again to switch brightness. The old popup and window go first because
    // replacing m_theme destroys the theme they were built on; m_root then points into the new
    // window.
    void showWindow(ui::Brightness brightness)
    {
        if (m_popup)
            delete m_popup.data();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        m_window = AppWindowTree::build(*m_theme, QSize(900, 760), &m_root);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
    }

    ExportPopupArgs args()
    {
        ExportPopupArgs a;
        a.title = QStringLiteral("Morning Show");
        a.compositionName = std::nullopt;
        a.duration = std::chrono::seconds(60);
        a.session = m_session.get();
        a.transcriptionText = [this]() -> QCoro::Task<QString> {
            ++m_textBuilds;
            co_return QStringLiteral("[Ana]\nHello there.\n\n[Ben]\nHi Ana.");
        };
        return a;
    }

    ExportPopupServices services()
    {
        ExportPopupServices s;
        s.audio = &m_audio;
        s.cutList = &m_cutList;
        s.pickerDirectories = &m_pickers;
        s.videoSources = &m_videos;
        s.savePanel = [this](ExportSavePanelRequest request) -> QCoro::Task<std::optional<QString>> {
            // Recorded before the hold, so a test can inspect the request while the panel is still
            // open.
            m_saveRequests.push_back(request);
            if (m_holdSavePanel)
                co_await m_savePanelRelease.wait();
            // Read after the hold, so the answer can be set while the panel waits; unset means no
            // path was chosen.
            if (!m_saveAnswer)
                co_return std::nullopt;
            // The save answer is a bare file name, so "a.wav" becomes m_outDir/a.wav; the video
            // and folder answers are passed on unchanged.
            const QString answer = m_outDir + "/" + *m_saveAnswer;
            co_return answer;
        };
        // Answers are copied into a local first: GCC 12 moves from a member named in co_return.
        s.pickVideo = [this](std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> answer = m_videoAnswer;
            co_return answer;
        };
        s.pickFolder = [this](std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
            ++m_folderPicks;
            const std::optional<QString> answer = m_folderAnswer;
            co_return answer;
        };
        s.probeFps = [this](QString) -> QCoro::Task<std::optional<double>> {
            ++m_probes;
            const std::optional<double> answer = m_probeAnswer;
            co_return answer;
        };
        s.openOtioSite = [this] { ++m_otioLinks; };
        s.toast = [this](const ExportPopupToast &t) { m_toasts.push_back(t); };
        s.clock = &m_clock;
        s.timers = &m_timers;
        return s;
    }

    // Returns null if the popup is already destroyed by the time things settle.
    ExportPopup *openPopup(ExportPopupArgs a)
    {
        m_popup = ExportPopup::open(m_root, std::move(a), services());
        settle();
        return m_popup;
    }
    ExportPopup *openPopup() { return openPopup(args()); }

    // Several rounds let events posted by other events run; the 400 ms pass on the fake clock
    // only, and the last round delivers what the timers posted.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        m_timers.advance(std::chrono::milliseconds(400));
        QCoreApplication::processEvents();
    }

    // The confirmation dialog on top of the window, if any.
    ui::ConfirmationModal *dialog() const
    {
        const auto modals = m_window->findChildren<ui::ConfirmationModal *>();
        // Searched from the end so that the last added modal wins; hidden ones are skipped.
        for (auto it = modals.rbegin(); it != modals.rend(); ++it)
            if ((*it)->isVisible())
                return *it;
        return nullptr;
    }
    // Does not wait for a dialog: with none showing the list is empty. A button without a label
    // gives an empty string.
    QStringList dialogButtons() const
    {
        QStringList labels;
        if (auto *d = dialog())
            for (ui::VeskButton *b : d->actionButtons())
                labels << b->config().label.value_or(QString());
        return labels;
    }
    // The dialog, once it shows: it may come after a round trip to the engine
    // (whether the project is written).
    ui::ConfirmationModal *awaitDialog() const
    {
        ui::ConfirmationModal *d = nullptr;
        // On timeout d stays null, which callers must check.
        waitUntil([&] { return (d = dialog()) != nullptr; }, std::chrono::seconds(10));
        return d;
    }
    void pressDialogButton(const QString &label)
    {
        ui::ConfirmationModal *d = awaitDialog();
        ASSERT_TRUE(d);
        for (ui::VeskButton *b : d->actionButtons())
            if (b->config().label == label) {
                b->accessiblePress();
                settle();
                // Leaves at once, as the press may have destroyed the dialog and the buttons being
                // looped over.
                return;
            }
        FAIL() << "no button " << label.toStdString();
    }

    // Lets an export the popup started run to its end on the fake clock.
    bool waitForExport(const ExportProgressModel &service)
    {
        return processEventsUntil(
            [&] {
                m_timers.advance(std::chrono::milliseconds(100));
                // A service that has not started also counts as done, so the export must be under
                // way before this is called.
                return !service.isExporting();
            },
            std::chrono::seconds(120));
    }

    // Covers the popup's own toasts; those of the export services are in m_exportUi.toasts.
    QStringList toastTexts() const
    {
        QStringList out;
        for (const auto &t : m_toasts)
            out << t.message;
        return out;
    }

    // The popup is gone from the screen (its deletion waits for the event loop).
    bool popupClosed() const { return !m_popup || !m_popup->isShownOpen(); }

    // Hidden files are listed too, so dot-named leftovers show up; sorting by name gives a stable
    // order to compare.
    QStringList outFiles() const { return QDir(m_outDir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Declared before the window so that it is destroyed after it.
    std::unique_ptr<ui::ThemeManager> m_theme;
    std::unique_ptr<QMainWindow> m_window;
    // Owned by the window, so it is valid only until the next showWindow() or TearDown.
    QWidget *m_root = nullptr;
    QPointer<ExportPopup> m_popup;
    QString m_outDir;

    // Members initialise in declaration order: this one must come before the two services that
    // take it, as m_prefs and m_reach must before the stores.
    RecordingExportUi m_exportUi;
    AudioExportService m_audio{m_exportUi, m_timers};
    CutListExportService m_cutList{m_exportUi, m_timers};
    MemoryPreferencesStore m_prefs;
    PathReachability m_reach{m_timers};
    PickerDirectoryStore m_pickers{m_prefs, m_reach};
    VideoSourceStore m_videos{m_prefs, m_reach};

    std::vector<ExportSavePanelRequest> m_saveRequests;
    std::optional<QString> m_saveAnswer;
    // While set, the save panel stays suspended after recording its request until
    // m_savePanelRelease completes.
    bool m_holdSavePanel = false;
    ui::Completion m_savePanelRelease;
    std::optional<QString> m_videoAnswer;
    std::optional<QString> m_folderAnswer;
    int m_folderPicks = 0;
    std::optional<double> m_probeAnswer = 29.95;
    int m_probes = 0;
    int m_otioLinks = 0;
    int m_textBuilds = 0;
    std::vector<ExportPopupToast> m_toasts;
};

} // namespace corvane::testing
