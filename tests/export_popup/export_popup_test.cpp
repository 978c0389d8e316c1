// The export popup: presets and custom fields, the checks before an export,
// the three exports through the real engine (checked with ffmpeg and the
// project's OpenTimelineIO check), the source video, the keyboard and
// pictures of the three tabs.

#include "otio_check.h"
#include "popup_fixture.h"

#include "app/services/export/export_names.h"
#include "app/views/home/import_drop.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

namespace corvane::testing {

namespace {

// Drives the popup through keys, dropdown callbacks and setters, then checks field texts, save
// requests, toasts and written files. The fixture plays the outside world: it records requests in
// m_saveRequests and answers from m_saveAnswer, m_folderAnswer, m_videoAnswer and m_probeAnswer,
// which must be set before the step that asks. runTask() carries an export through; where a dialog
// interrupts it, the test starts runExport() without waiting, settles, and presses a button.
// Controls are found by object name. dropdownNamed() casts unchecked, so T must be the control's
// value type: int for the preset, QString for the fields.
template<typename T>
ui::VeskDropdown<T> *dropdownNamed(QWidget *popup, const char *name)
{
    auto *control = popup->findChild<ui::DropdownControl *>(QString::fromLatin1(name));
    return static_cast<ui::VeskDropdown<T> *>(control);
}

// Reads what the dropdown displays, which can differ from the text the popup was given, as the
// "999 kbps" check shows. The control must exist, since the pointer is used without a test.
QString shown(QWidget *popup, const char *name)
{
    return dropdownNamed<QString>(popup, name)->core().shownLabel;
}

// For the QString dropdowns only; the preset dropdown holds ints.
bool enabled(QWidget *popup, const char *name)
{
    return dropdownNamed<QString>(popup, name)->core().enabled;
}

// Marks each path as a file: the second member is true for a folder, as in the folder row of the
// video drop test.
QList<DroppedItem> dropped(std::initializer_list<QString> paths)
{
    QList<DroppedItem> items;
    for (const QString &p : paths)
        items.append(DroppedItem{p, false, {}});
    return items;
}

// Values of the preset dropdown, which selectPreset() takes too. They must follow the popup's own
// numbering, or the tests choose one preset and check the fields of another.
const int kSoundCloud = 2;
const int kSpotify = 0;
const int kCustom = 9;

} // namespace

TEST_F(ExportPopupTest, PresetsFillTheFieldsAndCustomOpensTheDropdowns)
{
    open();
    ExportPopup *popup = openPopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->selectedPreset(), kCustom);
    EXPECT_EQ(shown(popup, "export-format"), ".mp3");
    EXPECT_EQ(shown(popup, "export-sample-rate"), "44,100 Hz");
    EXPECT_EQ(shown(popup, "export-bits"), "128 kbps");
    EXPECT_EQ(shown(popup, "export-loudness"), "-16 LUFS");
    for (const char *name : {"export-format", "export-sample-rate", "export-bits", "export-loudness"})
        EXPECT_TRUE(enabled(popup, name)) << name;
    // 128 kbps over 60 s is 960000 bytes, and 960000 / 1024 = 937.5 is shown as 938 KB.
    EXPECT_EQ(popup->metadataText(), QStringLiteral("MP3 • 01:00 • 938 KB"));
    EXPECT_EQ(popup->fileName(), QStringLiteral("Morning Show"));

    // Choosing a preset through its dropdown fills every field and locks them.
    const auto onPreset = dropdownNamed<int>(popup, "export-preset")->config().onChanged;
    // onPreset is a copy of the callback, so it can be called again for Custom below whatever this
    // call does to the dropdown's config.
    onPreset(kSoundCloud);
    EXPECT_EQ(shown(popup, "export-format"), ".wav");
    EXPECT_EQ(shown(popup, "export-sample-rate"), "48,000 Hz");
    EXPECT_EQ(shown(popup, "export-bits"), "24-bit");
    EXPECT_EQ(shown(popup, "export-loudness"), "-14 LUFS");
    for (const char *name : {"export-format", "export-sample-rate", "export-bits", "export-loudness"})
        EXPECT_FALSE(enabled(popup, name)) << name;
    // The label of the bits field changes with the format. A label that exists but is hidden does
    // not count, hence the visibility test.
    bool bitDepthLabel = false;
    for (auto *t : popup->findChildren<ui::KitText *>())
        bitDepthLabel |= t->text() == QStringLiteral("Bit Depth") && t->isVisibleTo(popup);
    EXPECT_TRUE(bitDepthLabel);
    // 48000 * 3 * 2 * 60 + 44 = 17280044 bytes, divided by 1024 twice gives 16.48, shown as 16.5
    // MB.
    EXPECT_EQ(popup->metadataText(), QStringLiteral("WAV • 01:00 • 16.5 MB"));

    // In Custom, a format switch resets the bitrate; an unknown text shows the first choice.
    onPreset(kCustom);
    dropdownNamed<QString>(popup, "export-bits")->config().onChanged(QStringLiteral("320 kbps"));
    EXPECT_EQ(popup->bitrateOrBitsText(), "320 kbps");
    dropdownNamed<QString>(popup, "export-format")->config().onChanged(QStringLiteral(".wav"));
    EXPECT_EQ(popup->bitrateOrBitsText(), "24-bit");
    dropdownNamed<QString>(popup, "export-format")->config().onChanged(QStringLiteral(".mp3"));
    // The 320 kbps chosen earlier does not come back: each format switch starts from that format's
    // default.
    EXPECT_EQ(popup->bitrateOrBitsText(), "128 kbps");
    popup->chooseBitrateOrBits(QStringLiteral("999 kbps"));
    EXPECT_EQ(shown(popup, "export-bits"), "128 kbps");
    popup->chooseLoudness(QStringLiteral("Disabled"));
    EXPECT_EQ(shown(popup, "export-loudness"), "Disabled");

    // The file name takes at most 106 characters as a person counts them.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"); // one character, four units
    // The text has 105 + 1 + 2 = 108 characters but 111 UTF-16 units. The cut after 106 characters
    // keeps 109 units; counting units instead would split the flag.
    popup->fileNameField()->input()->setText(QString(105, u'a') + flag + QStringLiteral("bc"));
    EXPECT_EQ(popup->fileName(), QString(105, u'a') + flag);
}

TEST_F(ExportPopupTest, AClipExportsAudioOnlyUnderAClipName)
{
    open();
    ExportPopupArgs a = args();
    a.clipRange = ExportClipMs{1000, 8349};
    // Has to agree with the clip range, 8349 - 1000 = 7349 ms, which the clip line shows as
    // 00:07.3.
    a.duration = std::chrono::milliseconds(7349);
    ExportPopup *popup = openPopup(std::move(a));
    bool titled = false, clipLine = false;
    for (auto *t : popup->findChildren<ui::KitText *>()) {
        titled |= t->text() == QStringLiteral("Export selection");
        clipLine |= t->text() == QStringLiteral("Exporting selected clip (00:07.3)");
    }
    EXPECT_TRUE(titled && clipLine);
    const auto *tabs = popup->findChild<ui::VeskSegmentedControl *>(QStringLiteral("export-tabs"));
    ASSERT_TRUE(tabs);
    // The options stand in the order audio, transcription, cut list.
    EXPECT_TRUE(tabs->config().options[0].enabled);
    EXPECT_FALSE(tabs->config().options[1].enabled || tabs->config().options[2].enabled);
    // The disabled tabs alone would not stop a call from code, so the setter itself must refuse
    // the other types for a clip.
    popup->setExportType(ExportType::transcription);
    EXPECT_EQ(popup->exportType(), ExportType::audio);

    // The suggested name ends in " - clip" once, also when typed so.
    for (const char *typed : {"Ep 4", "Ep 4 - clip"}) {
        popup->fileNameField()->setText(QString::fromUtf8(typed));
        // No file is chosen in the save panel, so the export ends there and the same popup can
        // serve the second name.
        runTask(popup->runExport());
        ASSERT_FALSE(m_saveRequests.empty());
        EXPECT_EQ(m_saveRequests.back().suggestedName, QStringLiteral("Ep 4 - clip.mp3")) << typed;
        EXPECT_EQ(m_saveRequests.back().allowedExtensions, QStringList{"mp3"});
        EXPECT_EQ(m_saveRequests.back().title, QStringLiteral("Export Audio"));
    }
    EXPECT_TRUE(popup->isShownOpen()) << "a cancelled save panel leaves the popup open";
}

// With no folder remembered the save panel starts in the user's Music
// folder, or at home without one; never in the process's working folder.
TEST_F(ExportPopupTest, TheSavePanelStartsInMusicOrHomeUntilAFolderIsRemembered)
{
    open();
    // Declared before the guard below, so the variables are put back before this folder is
    // removed.
    const QTemporaryDir home(makeTempDir());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        // A null array means the variable was not set at all; it is then removed again instead of
        // being left behind empty. The guard also runs when an ASSERT leaves the test early.
        oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    qputenv("HOME", home.path().toUtf8());
    // Qt looks for the user's folder settings under this path, and they can name a Music folder
    // elsewhere. Without the redirect the result would depend on the machine's own settings.
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    ExportPopup *popup = openPopup();
    const auto firstFolder = [&] {
        // Each call runs a new export up to the save panel, so the three expectations see the
        // folders as they are at that moment.
        runTask(popup->runExport());
        return m_saveRequests.empty() ? std::optional<QString>() : m_saveRequests.back().initialFolder;
    };
    EXPECT_EQ(firstFolder(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Music")));
    EXPECT_EQ(firstFolder(), home.path() + QStringLiteral("/Music"));
    // A remembered folder wins even though Music exists by now.
    m_pickers.rememberDirectory(PickerScope::mediaExport, m_outDir);
    EXPECT_EQ(firstFolder(), m_outDir);
}

TEST_F(ExportPopupTest, PendingEditsAskFirstAndEachAnswerDoesWhatItSays)
{
    open();
    // onSave just counts its calls and saves nothing. The session therefore still has unsaved
    // changes after the edits are applied, which the second dialog further down depends on.
    int saves = 0;
    ExportPopupArgs a = args();
    a.onSave = [&saves]() -> QCoro::Task<void> {
        ++saves;
        co_return;
    };
    // Deletes without committing, which is what makes the edit pending; the refresh then brings it
    // into state(). The ASSERT leaves this lambda, not the test.
    const auto stage = [this] {
        runTask(m_handle->deleteRange(uint64_t(1), uint64_t(1)));
        runTask(m_session->refreshEditorState());
        ASSERT_TRUE(state().hasPendingEdits);
    };
    stage();
    ExportPopup *popup = openPopup(a);

    // Cancel: nothing applied, saved or asked, the popup stays.
    popup->runExport();
    // The export waits for the dialog's answer at this point. Using runTask() for it would block,
    // since the answer comes from the lines below.
    settle();
    ASSERT_TRUE(awaitDialog());
    EXPECT_EQ(dialogButtons(), (QStringList{"Apply Recent Edits", "Export Anyway", "Cancel"}));
    pressDialogButton(QStringLiteral("Cancel"));
    EXPECT_TRUE(state().hasPendingEdits);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(m_saveRequests.empty());
    EXPECT_TRUE(popup->isShownOpen());

    // Export Anyway: straight on to the save panel.
    popup->runExport();
    settle();
    pressDialogButton(QStringLiteral("Export Anyway"));
    // The fixture's panel returns no file, so the popup stays open for the next round and the
    // number of requests is the measure of progress from here on.
    EXPECT_EQ(m_saveRequests.size(), 1u);
    EXPECT_TRUE(state().hasPendingEdits);
    EXPECT_EQ(saves, 0);

    // Apply Recent Edits: applied, then saved, then the save panel.
    popup->runExport();
    settle();
    pressDialogButton(QStringLiteral("Apply Recent Edits"));
    // Applying goes through the engine and takes a while, so the next request is waited for
    // instead of expected right after the press.
    EXPECT_TRUE(waitUntil([&] { return m_saveRequests.size() == 2u; }));
    EXPECT_FALSE(state().hasPendingEdits);
    EXPECT_EQ(saves, 1);

    // With unsaved changes and a save callback: the second dialog, 440 wide.
    ASSERT_TRUE(runTask(m_session->hasUnsavedChanges())) << "the applied edit is not saved in the engine";
    // Nothing is pending any more, so the first dialog is skipped and the unsaved changes alone
    // bring up the second one.
    popup->runExport();
    settle();
    ASSERT_TRUE(awaitDialog());
    EXPECT_EQ(dialog()->config().title, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(dialog()->width(), 440);
    EXPECT_EQ(dialogButtons(), (QStringList{"Cancel", "Save and Export"}));
    pressDialogButton(QStringLiteral("Cancel"));
    // Still 2: cancelling this dialog ends the export before the save panel.
    EXPECT_EQ(m_saveRequests.size(), 2u);
    popup->runExport();
    settle();
    pressDialogButton(QStringLiteral("Save and Export"));
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(m_saveRequests.size(), 3u);
    delete popup;

    // From the compositions section (no save callback): no unsaved-changes
    // dialog, and applying does not save.
    ExportPopupArgs section = args();
    popup = openPopup(section);
    // The session still has its unsaved changes, as onSave did not store them. That no dialog
    // appears is therefore due to the missing callback.
    runTask(popup->runExport());
    EXPECT_FALSE(dialog());
    EXPECT_EQ(m_saveRequests.size(), 4u);
    stage();
    popup->runExport();
    settle();
    pressDialogButton(QStringLiteral("Apply Recent Edits"));
    EXPECT_TRUE(waitUntil([&] { return m_saveRequests.size() == 5u; }));
    EXPECT_FALSE(state().hasPendingEdits);
    EXPECT_EQ(saves, 2);
}

TEST_F(ExportPopupTest, ViewChangesOffersNoApplyAndAFailedApplyStopsTheExport)
{
    open();
    runTask(m_handle->deleteRange(uint64_t(1), uint64_t(1)));
    runTask(m_session->refreshEditorState());
    int notices = 0;
    ExportPopupArgs locked = args();
    // Without the right to edit, the apply button is left out of the dialog and the callback below
    // is told once.
    locked.canEdit = false;
    locked.onEditBlocked = [&notices] { ++notices; };
    ExportPopup *popup = openPopup(locked);
    popup->runExport();
    settle();
    EXPECT_EQ(dialogButtons(), (QStringList{"Export Anyway", "Cancel"}));
    EXPECT_EQ(notices, 1);
    pressDialogButton(QStringLiteral("Cancel"));
    delete popup;

    // The engine fails to apply: a message, no save panel, the popup stays.
    setenv("VESKEDITOR_FAULTS", "1=throw:accept failed", 1);
    // The fault is already set in the environment when this popup starts its export, so the apply
    // step is the one that fails.
    popup = openPopup();
    popup->runExport();
    settle();
    pressDialogButton(QStringLiteral("Apply Recent Edits"));
    EXPECT_TRUE(waitUntil([&] { return !m_toasts.empty(); }));
    // Removed as soon as the message has arrived, so that the fault does not reach later tests in
    // this process. The checks before it are EXPECTs, which do not leave the test.
    unsetenv("VESKEDITOR_FAULTS");
    EXPECT_EQ(toastTexts(), QStringList{"Your recent edits couldn't be applied, so nothing was exported."});
    EXPECT_EQ(m_toasts.back().type, ui::VeskToastType::error);
    EXPECT_TRUE(m_saveRequests.empty());
    EXPECT_TRUE(popup->isShownOpen());
    // A failed apply has to release the popup, or no second attempt could start from it.
    EXPECT_FALSE(popup->isBusy());
    EXPECT_FALSE(m_audio.isExporting());
}

TEST_F(ExportPopupTest, AudioExportsMeetTheirPresetAndDisabledKeepsTheRecordingsOwnLoudness)
{
    open();
    // Measured before any export, as the expected value for the row that switches normalisation
    // off.
    const double source = ffmpegLoudness(path("speech.wav"));
    // The last row changes Custom to .wav by hand: the sample rate stays at Custom's 44,100 Hz
    // while the format switch brings in 24-bit samples, hence "pcm_s24le,44100".
    const struct {
        int preset;
        std::optional<QString> loudness;
        const char *file;
        const char *probe;
        double lufs;
    } cases[] = {
        {kSpotify, std::nullopt, "spotify.mp3", "mp3,48000", -14},
        {kSoundCloud, std::nullopt, "soundcloud.wav", "pcm_s24le,48000", -14},
        {kCustom, std::nullopt, "custom.mp3", "mp3,44100", -16},
        {kCustom, QStringLiteral("Disabled"), "plain.wav", "pcm_s24le,44100", source},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Each row needs its own popup, because a started export closes it.
        ExportPopup *popup = openPopup();
        popup->selectPreset(c.preset);
        if (c.loudness) {
            popup->chooseFormat(QStringLiteral(".wav"));
            popup->chooseLoudness(*c.loudness);
        }
        // section() keeps the part before the first dot, "spotify" for "spotify.mp3", so the
        // export has to add the extension itself for the file to be found below.
        m_saveAnswer = QString::fromUtf8(c.file).section(u'.', 0, 0); // the panel gives no extension
        // The popup may be deleted while the export runs. The QPointer turns null then, where the
        // plain pointer would dangle.
        QPointer<ExportPopup> watch(popup);
        runTask(popup->runExport());
        EXPECT_TRUE(!watch || !watch->isShownOpen()) << "the popup closes once the render starts";
        // runExport() returns once the render has started; the file is complete only after this
        // wait.
        ASSERT_TRUE(waitForExport(m_audio));
        EXPECT_EQ(m_exportUi.toasts.last(), QStringLiteral("Export successful!"));
        const QString out = m_outDir + "/" + QString::fromUtf8(c.file);
        EXPECT_EQ(ffprobeAudio(out), QString::fromUtf8(c.probe));
        EXPECT_NEAR(ffmpegLoudness(out), c.lufs, 0.5);
    }
    EXPECT_GT(std::fabs(source + 14), 1.0) << "the fixture's own loudness must tell Disabled from -14";
    // The list must match exactly, so a temporary file left in the folder would fail here too.
    EXPECT_EQ(outFiles(), (QStringList{"custom.mp3", "plain.wav", "soundcloud.wav", "spotify.mp3"}));
}

TEST_F(ExportPopupTest, EnterHeldDownStartsOneExportAndEscapeCloses)
{
    open();
    ExportPopup *popup = openPopup();
    // Keeps the save panel unanswered, so the export is still under way while the further keys
    // arrive.
    m_holdSavePanel = true;
    QLineEdit *name = popup->fileNameField()->input();
    ASSERT_TRUE(name->hasFocus()) << "the popup takes the keyboard focus";
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    // Built by hand for its last argument, which marks the event as an auto-repeat, as a held key
    // sends it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    for (int i = 0; i < 3; ++i)
        QApplication::sendEvent(name, &repeat);
    // This is a fresh press, not a repeat, so ignoring repeats is not enough: the running export
    // itself has to hold back a second one.
    QTest::keyClick(name, Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(m_saveRequests.size(), 1u);
    // Ends the held panel without a file. The popup must leave its busy state before Escape is
    // tried.
    m_savePanelRelease.complete(QVariant());
    settle();
    EXPECT_FALSE(popup->isBusy());
    QTest::keyClick(name, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(popupClosed());
}

TEST_F(ExportPopupTest, TheKeyboardWalksThePopupInOrder)
{
    open();
    ExportPopup *popup = openPopup();
    const auto focused = [popup] {
        QWidget *w = QApplication::focusWidget();
        // The line edit is reported under a fixed name, as the climb below would give whatever
        // named widget it finds first.
        if (w == popup->fileNameField()->input())
            return QStringLiteral("export-file-name");
        // Focus often sits on an unnamed inner widget, so the nearest named ancestor stands for
        // the control.
        while (w && w->objectName().isEmpty())
            w = w->parentWidget();
        return w ? w->objectName() : QString();
    };
    QStringList walk;
    // The popup has ten stops; the eleventh step shows that Tab wraps round to the first. The name
    // is noted before the key is sent, so the list opens with the initial focus.
    for (int i = 0; i < 11; ++i) {
        walk << focused();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(walk, (QStringList{"export-file-name", "export-tabs", "export-preset", "export-sample-rate",
                                 "export-format", "export-bits", "export-loudness", "export-cancel", "export-run",
                                 "export-close", "export-file-name"}));
    // Right on the tabs moves to the next one; the tab's own controls follow.
    popup->findChild<QWidget *>(QStringLiteral("export-tabs"))->setFocus(Qt::TabFocusReason);
    // The focus widget is looked up again for each key, because the previous key may have moved
    // the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(popup->exportType(), ExportType::transcription);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(popup->exportType(), ExportType::cutList);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("export-otio-link"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("export-video-drop"));
    // Space on the drop zone asks for a video.
    m_videoAnswer = projectDir() + "/clip.mov";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Both conditions are needed: a path alone does not mean that the frame rate detection has
    // ended.
    EXPECT_TRUE(waitUntil([&] { return popup->videoPath().has_value() && !popup->isDetectingFps(); }));
    EXPECT_EQ(popup->videoPath(), m_videoAnswer);
}

TEST_F(ExportPopupTest, TheVideoZoneHoldsItsIllustrationAndTitleInsideItsPadding)
{
    open();
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        showWindow(brightness);
        const std::string shade = brightness == ui::Brightness::light ? "light" : "dark";
        SCOPED_TRACE(shade);
        ExportPopup *popup = openPopup();
        popup->setExportType(ExportType::cutList);
        settle();
        auto *zone = popup->findChild<QWidget *>(QStringLiteral("export-video-drop"));
        ASSERT_TRUE(zone && zone->isVisible());
        const ui::VeskDropIllustration *art = nullptr;
        // The class is matched by its full name, namespace included, and that check is what allows
        // the static_cast. If the class is renamed or moved, art stays null and the ASSERT below
        // stops the test.
        for (QWidget *w : zone->findChildren<QWidget *>())
            if (w->inherits("corvane::ui::VeskDropIllustration"))
                art = static_cast<const ui::VeskDropIllustration *>(w);
        auto *title = zone->findChild<ui::KitText *>();
        ASSERT_TRUE(art && title);
        EXPECT_EQ(art->icon(), QStringLiteral("assets/icons/icon_video_camera.svg"));
        EXPECT_DOUBLE_EQ(art->iconStrokeScale(), 1.067);

        // The widgets may be nested deeper than one level, so their corners are mapped into the
        // zone's coordinates before they are compared with its padding.
        const auto boxOf = [zone](const QWidget *w) { return QRect(w->mapTo(zone, QPoint()), w->size()); };
        const QRect padded = zone->rect().adjusted(12, 12, -12, -12);
        const QRect artBox = boxOf(art), titleBox = boxOf(title);
        EXPECT_GE(zone->height(), 100);
        EXPECT_TRUE(padded.contains(artBox)) << artBox.y() << " in " << zone->height();
        EXPECT_TRUE(padded.contains(titleBox)) << titleBox.bottom() << " in " << zone->height();
        // QRect::bottom() is the last row inside the box, hence the extra 1: a box from 12 with
        // height 48 has its bottom at 59, and a title starting at 84 leaves 84 - 59 - 1 = 24 rows.
        EXPECT_EQ(titleBox.top() - artBox.bottom() - 1, 24);
        // The whole zone shows inside the tab's body.
        const QRect inBody(zone->mapTo(popup->card(), QPoint()), zone->size());
        EXPECT_TRUE(popup->card()->rect().contains(inBody));
        QWidget *page = zone->parentWidget();
        EXPECT_LE(zone->geometry().bottom(), page->height() - 1);
        // ...and whole among the visible options as the tab opens, without scrolling.
        QScrollArea *scroll = nullptr;
        // Climbs the parents until the cast succeeds; it gives null for each widget that is not a
        // scroll area.
        for (QWidget *w = zone; w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        ASSERT_TRUE(scroll);
        // Checked before the mapping below, which includes the scroll offset: a scrolled view
        // could otherwise show the zone and hide that it does not fit at first.
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        const QRect inView(zone->mapTo(scroll->viewport(), QPoint()), zone->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << "zone " << inView.top() << ".." << inView.bottom() << " in a view " << scroll->viewport()->height()
            << " high";
        ASSERT_TRUE(m_window->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/export_popup_timeline_no_video_")
                                          + QString::fromStdString(shade) + QStringLiteral(".png")));
        // The popup goes before the next round sets up the window in the other brightness.
        delete popup;
    }
}

TEST_F(ExportPopupTest, TranscriptsAreWrittenWholeAndSubtitlesParse)
{
    open();
    writeFile(m_outDir + "/notes.txt.txt", "an earlier transcript");
    ExportPopup *popup = openPopup();
    popup->setExportType(ExportType::transcription);
    EXPECT_EQ(popup->metadataText(), QStringLiteral("TXT"));
    // A typed ".txt" counts as part of the name, so the suggestion carries the extension twice.
    popup->fileNameField()->setText(QStringLiteral("notes.txt"));
    // This answer already ends in the extension apart from its case, so nothing is added, and the
    // earlier file with the lower-case ending is not the one written.
    m_saveAnswer = QStringLiteral("notes.txt.TXT");
    runTask(popup->runExport());
    EXPECT_EQ(m_saveRequests.back().suggestedName, QStringLiteral("notes.txt.txt"));
    EXPECT_EQ(m_saveRequests.back().title, QStringLiteral("Save Transcription As"));
    EXPECT_EQ(readFile(m_outDir + "/notes.txt.TXT"), QByteArray("[Ana]\nHello there.\n\n[Ben]\nHi Ana."));
    EXPECT_EQ(toastTexts(), QStringList{"Export successful"});
    EXPECT_TRUE(popupClosed());

    // The text is replaced through a rename: a failing builder leaves the earlier file whole.
    ExportPopupArgs failing = args();
    failing.transcriptionText = []() -> QCoro::Task<QString> {
        throw std::runtime_error("no transcript");
        // Not reached, but it makes the lambda a coroutine: the exception is then kept in the task
        // and comes out where the popup awaits it, not out of the call itself.
        co_return QString();
    };
    popup = openPopup(failing);
    popup->setExportType(ExportType::transcription);
    // Aims at the earlier file on purpose, so that a writer which empties its target first would
    // be caught by the comparison below.
    m_saveAnswer = QStringLiteral("notes.txt.txt");
    runTask(popup->runExport());
    EXPECT_EQ(readFile(m_outDir + "/notes.txt.txt"), QByteArray("an earlier transcript"));
    EXPECT_EQ(toastTexts().last(), QStringLiteral("Export failed"));
    EXPECT_TRUE(popup->isShownOpen());
    delete popup;

    // SRT through the engine, with and without speaker colours.
    for (const bool colours : {true, false}) {
        SCOPED_TRACE(colours);
        popup = openPopup();
        popup->setExportType(ExportType::transcription);
        popup->chooseTranscriptionFormat(QStringLiteral("SRT"));
        // A value below the range is moved to the lower limit, not refused.
        popup->setWordsOnScreen(2.4);
        EXPECT_EQ(popup->wordsOnScreen(), ExportPopup::wordsOnScreenMin);
        popup->setWordsOnScreen(16);
        EXPECT_EQ(popup->wordsOnScreen(), 16);
        // The limit that the word count of each cue is checked against below.
        popup->setWordsOnScreen(4);
        popup->setIncludeSpeakerColours(colours);
        // The second name has no extension, so this round also checks that .srt is added.
        m_saveAnswer = colours ? QStringLiteral("subs.srt") : QStringLiteral("plain");
        runTask(popup->runExport());
        EXPECT_EQ(m_saveRequests.back().title, QStringLiteral("Save Subtitles As"));
        const QString srt = QString::fromUtf8(readFile(m_outDir + (colours ? "/subs.srt" : "/plain.srt")));
        const QStringList cues = srt.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        ASSERT_GE(cues.size(), 2);
        // Group 1 is the cue number, groups 2 to 5 are the start and 6 to 9 the end. The dot has
        // to match line breaks because a cue's text may run over several lines.
        const QRegularExpression cue(QStringLiteral(R"(^(\d+)\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\n.+$)"),
                                     QRegularExpression::DotMatchesEverythingOption);
        // Starts below zero so that a first cue at 00:00:00,000 passes the order check.
        double last = -1;
        for (int i = 0; i < cues.size(); ++i) {
            const auto m = cue.match(cues[i]);
            ASSERT_TRUE(m.hasMatch()) << cues[i].toStdString();
            EXPECT_EQ(m.captured(1).toInt(), i + 1);
            // Turns four groups into seconds: 00:01:02,500 gives 0 + 60 + 2 + 0.5 = 62.5. at(2) is
            // the start and at(6) the end.
            const auto at = [&](int first) {
                return m.captured(first).toInt() * 3600.0 + m.captured(first + 1).toInt() * 60.0
                    + m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
            };
            EXPECT_LT(at(2), at(6));
            // Cues may touch but not overlap: each starts at or after the end of the one before.
            EXPECT_GE(at(2), last);
            last = at(6);
            // Drops the number and time lines, then the tags. A font tag contains a blank, so it
            // would otherwise be counted as words.
            const QString words = cues[i].section(u'\n', 2).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            EXPECT_LE(words.split(u' ', Qt::SkipEmptyParts).size(), 4);
        }
        EXPECT_EQ(srt.contains(QStringLiteral("<font color=\"#")), colours);
    }

    // The colour map: the first segment decides, "Unknown" and empty ids are left out.
    const auto map = ExportPopup::speakerColourMap(
        {{"S1", 0xFF3366CC}, {"Unknown", 0xFF000000}, {"", 0xFF111111}, {"S1", 0xFFFFFFFF}, {"S2", 0x80ABCDEF}});
    // The alpha byte is left out, so 0x80ABCDEF becomes #ABCDEF, and the second colour given for
    // S1 is ignored.
    EXPECT_EQ(map, (QMap<QString, QString>{{"S1", "#3366CC"}, {"S2", "#ABCDEF"}}));
    EXPECT_TRUE(ExportPopup::speakerColourMap({{"Unknown", 0xFF000000}}).isEmpty());
}

TEST_F(ExportPopupTest, VideoDropsFrameRatesAndTheRememberedVideo)
{
    open();
    const QString video = projectDir() + "/source video.mp4";
    // The content does not matter, because the frame rate comes from the fixture's probe answer;
    // the file just has to exist.
    writeFile(video, "not really a video");
    ExportPopup *popup = openPopup();
    popup->setExportType(ExportType::cutList);
    EXPECT_EQ(popup->metadataText(), QStringLiteral("OTIO Bundle"));

    // Export without a video: the message, and no dialog or panel.
    runTask(popup->runExport());
    EXPECT_EQ(toastTexts(), QStringList{"Pick the original video file first"});
    EXPECT_EQ(m_folderPicks, 0);

    const QString other = projectDir() + "/other.mp4", avi = projectDir() + "/old.avi";
    writeFile(other, "x");
    writeFile(avi, "x");
    const struct {
        QList<DroppedItem> items;
        const char *message;
        const char *title;
    } drops[] = {
        {dropped({video, other}), "Drop a single video file", ""},
        {QList<DroppedItem>{DroppedItem{projectDir(), true, {}}}, "Drop a video file, not a folder.", ""},
        {dropped({avi}), "Link a MP4, MOV, M4V video to your timeline.", "Unsupported file type"},
    };
    for (const auto &d : drops) {
        // Emptied for each row, so that the count of one below belongs to this drop alone.
        m_toasts.clear();
        // Puts the zone into its drag state first, as a real drag does before the drop.
        popup->setVideoDragActive(true);
        popup->dropVideo(d.items);
        ASSERT_EQ(m_toasts.size(), 1u) << d.message;
        EXPECT_EQ(m_toasts[0].message, QString::fromUtf8(d.message));
        // An empty title in the table stands for a toast without one.
        EXPECT_EQ(m_toasts[0].title.value_or(QString()), QString::fromUtf8(d.title));
        EXPECT_EQ(m_toasts[0].type, ui::VeskToastType::error);
        EXPECT_FALSE(popup->videoPath());
    }

    // One video: its name, "Detecting…", then the snapped rate.
    m_toasts.clear();
    popup->dropVideo(dropped({video}));
    EXPECT_TRUE(waitUntil([&] { return !popup->isDetectingFps(); }));
    EXPECT_TRUE(m_toasts.empty());
    EXPECT_EQ(popup->videoPath(), video);
    EXPECT_NEAR(popup->videoFps(), 29.97, 1e-9);
    const auto *fpsText = popup->findChild<ui::KitText *>(QStringLiteral("export-video-fps"));
    EXPECT_EQ(fpsText->text(), QStringLiteral("29.97 fps"));
    delete popup;

    // Opened again for the same recording: the video is remembered. A failed
    // or meaningless probe keeps the rate it had.
    m_probeAnswer = std::nullopt;
    popup = openPopup();
    EXPECT_TRUE(waitUntil([&] { return popup->videoPath() == video && !popup->isDetectingFps(); }));
    // Just the path is remembered, not the 29.97 found earlier: a new popup starts at 30, and the
    // failed probe leaves that value alone.
    EXPECT_EQ(popup->videoFps(), 30);
    popup->detachVideo();
    EXPECT_FALSE(popup->videoPath());
    delete popup;
    popup = openPopup();
    // That something does not appear cannot be waited for, so the popup gets time to load a
    // remembered video before the check.
    settle();
    EXPECT_FALSE(popup->videoPath()) << "detaching forgets the video";
    // Stores the path once more, so that the rename below is what keeps the video from being
    // shown. The popup is deleted without waiting for the detection.
    popup->dropVideo(dropped({video}));
    delete popup;

    // A remembered video that was moved away is not shown.
    QFile::rename(video, video + ".moved");
    popup = openPopup();
    settle();
    EXPECT_FALSE(popup->videoPath());
    EXPECT_GE(m_probes, 2);
}

TEST_F(ExportPopupTest, TimelineBundleHoldsExactlyItsThreeFilesAndNeverReplacesOthers)
{
    open();
    // The original time line: the words that a cut takes out.
    const auto all = words();
    // -1 means not found; the ASSERT after the loop relies on it.
    qint64 cutStart = -1, cutEnd = -1, total = 0;
    for (const auto &w : all) {
        if (w.stateIndex == 3)
            cutStart = w.startMs;
        if (w.stateIndex == 5)
            cutEnd = w.endMs;
        total = std::max<qint64>(total, w.endMs);
    }
    // The cut must not begin at zero: the export is expected to keep a piece on each side of it,
    // and the first would be empty.
    ASSERT_TRUE(cutStart > 0 && cutEnd > cutStart);
    const auto cut = runTask(m_handle->deleteRangeAndCommit(3, 5, uint64_t(*state().currentCommitId)));
    // Editing the original makes a new composition, which the export then takes.
    const std::optional<uint64_t> created = std::get<1>(cut);
    // Moves to the new composition if the cut made one, otherwise reloads the current commit.
    // Without it the popup would export the state before the cut.
    runTask(m_session->refreshEditorState(created ? std::optional<qint64>(qint64(*created)) : state().currentCommitId));

    const QString video = projectDir() + "/source video.mp4";
    writeFile(video, "x");
    // An exact standard rate, so one frame is 1 / 25 = 0.04 s in the comparisons below.
    m_probeAnswer = 25.0;
    m_folderAnswer = m_outDir;
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        ExportPopup *popup = openPopup();
        popup->setExportType(ExportType::cutList);
        // The second round finds the video remembered from the first, so it is dropped once.
        if (!popup->videoPath())
            popup->dropVideo(dropped({video}));
        ASSERT_TRUE(waitUntil([&] { return !popup->isDetectingFps(); }));
        popup->fileNameField()->setText(QStringLiteral("Ep: 7"));
        runTask(popup->runExport());
        ASSERT_TRUE(waitForExport(m_cutList));
        EXPECT_TRUE(m_exportUi.toasts.last().startsWith(QStringLiteral("Timeline exported (")));
        if (!taken) {
            EXPECT_EQ(outFiles(), (QStringList{"Ep 7 - READ ME.txt", "Ep 7.otio", "Ep 7.wav"}));
            // The .otio now holds foreign text and the .wav name is free again. The expected list
            // of the second round shows that the free name is not used on its own: the bundle
            // moves as a whole.
            writeFile(m_outDir + "/Ep 7.otio", "the user's own timeline");
            QFile::remove(m_outDir + "/Ep 7.wav");
            continue;
        }
        // A file of that name is already there: the bundle moves aside.
        EXPECT_EQ(readFile(m_outDir + "/Ep 7.otio"), QByteArray("the user's own timeline"));
        EXPECT_EQ(outFiles(), (QStringList{"Ep 7 (2) - READ ME.txt", "Ep 7 (2).otio", "Ep 7 (2).wav",
                                           "Ep 7 - READ ME.txt", "Ep 7.otio"}));
    }
    EXPECT_NEAR(ffmpegLoudness(m_outDir + "/Ep 7 (2).wav"), -14, 0.5);

    const OtioReport report = OtioChecker().check(readFile(m_outDir + "/Ep 7 (2).otio"));
    EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join("\n").toStdString();
    EXPECT_EQ(report.gaps, 0);
    ASSERT_EQ(report.videoClips.size(), 2u) << cutStart << " " << cutEnd;
    const double frame = 1.0 / 25;
    // The two pieces around the cut, in seconds of the original recording: from zero to the start
    // of word 3, and from the end of word 5 to the end of the last word.
    const std::pair<double, double> kept[] = {{0.0, cutStart / 1000.0}, {cutEnd / 1000.0, total / 1000.0}};
    for (int i = 0; i < 2; ++i) {
        const OtioClip &clip = report.videoClips[std::size_t(i)];
        EXPECT_NEAR(clip.startSeconds, kept[i].first, frame) << i;
        // The end is the sum of two values that are each rounded to frames, so it may be off by
        // two frames, 0.08 s, where the start may be off by one.
        EXPECT_NEAR(clip.startSeconds + clip.durationSeconds, kept[i].second, 2 * frame) << i;
        // The blank in the file name has to be encoded, as the target is a URL.
        EXPECT_TRUE(clip.targetUrl.endsWith(QStringLiteral("/source%20video.mp4"))) << clip.targetUrl.toStdString();
    }
    ASSERT_EQ(report.audioClips.size(), 1u);
    // The audio target is a bare file name, so it is found beside the .otio wherever the bundle's
    // folder is moved. It must carry the moved name, not the one typed.
    EXPECT_EQ(QUrl::fromPercentEncoding(report.audioClips[0].targetUrl.toUtf8()), QStringLiteral("Ep 7 (2).wav"));
}

TEST_F(ExportPopupTest, WritesPicturesOfTheThreeTabsInBothBrightnesses)
{
    open();
    const QString video = projectDir() + "/interview.mov";
    writeFile(video, "x");
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        showWindow(brightness);
        const QString shade = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        const ui::AppColorsExt set = ui::AppColorsExt::forBrightness(brightness);
        for (const ExportType type : {ExportType::audio, ExportType::transcription, ExportType::cutList}) {
            ExportPopupArgs a = args();
            // With a composition name set, the pictures show the popup as it looks for an edited
            // version.
            a.compositionName = QStringLiteral("Tight cut");
            ExportPopup *popup = openPopup(a);
            popup->setExportType(type);
            if (type == ExportType::transcription)
                popup->chooseTranscriptionFormat(QStringLiteral("SRT"));
            // Needed in the first brightness only; after that the popup remembers the video.
            if (type == ExportType::cutList && !popup->videoPath())
                popup->dropVideo(dropped({video}));
            // Returns at once on tabs where nothing is being detected. On the cut list it keeps
            // the detecting text out of the picture.
            ASSERT_TRUE(waitUntil([&] { return !popup->isDetectingFps(); }));
            // Takes the focus off the name field, so no text cursor, which may be on or off at the
            // moment of the grab, gets into the picture.
            popup->setFocus(Qt::OtherFocusReason);
            settle();
            const QString tab = type == ExportType::audio ? QStringLiteral("audio")
                : type == ExportType::transcription      ? QStringLiteral("transcript")
                                                          : QStringLiteral("timeline");
            const QImage shot = m_window->grab().toImage();
            ASSERT_TRUE(shot.save(QStringLiteral(CORVANE_GALLERY_DIR "/export_popup_") + tab + u'_' + shade
                                  + QStringLiteral(".png")));
            // The card's position within the popup is used directly as a position in the picture,
            // which holds as long as the popup covers the window from its top left corner.
            const QRect card = popup->card()->geometry();
            EXPECT_EQ(card.width(), ExportPopup::cardWidth);
            // Four rows above the card's lower edge, in the middle, there is plain background, so
            // the colour can be compared exactly.
            EXPECT_EQ(QColor(shot.pixel(card.center().x(), card.bottom() - 4)), set.surface1) << tab.toStdString();
            // Outside the card: the barrier over the window.
            EXPECT_LT(QColor(shot.pixel(4, 4)).lightness(), 70) << tab.toStdString();
            // The Export button's shadow falls alike on both its sides, also
            // where the button row ends at the button's right edge.
            const QWidget *run = popup->findChild<QWidget *>(QStringLiteral("export-run"));
            const QRect button(run->mapTo(m_window.get(), QPoint(0, 0)), run->size());
            const int y = button.center().y() + 4;
            // right() is the last column inside the button, so both samples lie in the third
            // column outside it. A shadow clipped at the row's edge would leave the right one
            // lighter; a difference of 2 grey levels is allowed.
            EXPECT_NEAR(qGray(shot.pixel(button.left() - 3, y)), qGray(shot.pixel(button.right() + 3, y)), 2)
                << tab.toStdString();
            delete popup;
        }
    }
}

} // namespace corvane::testing
