// The editor's top bar: its leading spacer and full-screen padding, the
// 640 px cap of the title-and-chip row, what the import button does, the
// composition chip as plain text; and its pictures in both brightnesses.

#include "editor_ui/editor/top_bar/editor_top_bar.h"
#include "editor_ui/editor/top_bar/sync_status_indicator.h"
#include "editor_ui/editor/top_bar/transcript_search_field.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "overlay_fixture.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// Fixture that holds one bar at a time inside a host widget and logs every callback of its config
// as a word in calls. The callbacks capture the fixture, so a bar must not outlive it.
class TopBarTest : public OverlayTest {
protected:
    // The order matters: overlays go while window still exists, then the host takes the bar with
    // it, and only then is the process-wide window chrome state reset for the next test. The base
    // teardown comes last because window is still needed above.
    void TearDown() override
    {
        removeEveryOverlay(window.get());
        delete host;
        ui::WindowChrome::resetForTesting();
        OverlayTest::TearDown();
    }
    // A config with every action wired up and only undo enabled. It is returned by value, so a
    // test can change its copy, and setting a callback to null stands for a feature that is not
    // offered.
    ui::EditorTopBarConfig config()
    {
        ui::EditorTopBarConfig c;
        c.title = QStringLiteral("Weekly interview");
        c.compositionTargetId = QStringLiteral("editor.composition");
        c.onBack = [this] { calls << "back"; };
        c.backLabel = QStringLiteral("Back");
        c.undoLabel = QStringLiteral("Undo");
        c.redoLabel = QStringLiteral("Redo");
        c.canUndo = true;
        c.onUndo = [this] { calls << "undo"; };
        c.onRedo = [this] { calls << "redo"; };
        c.onEditBlocked = [this] { calls << "blocked"; };
        c.importLabel = QStringLiteral("Import audio");
        c.onImportAudio = [this] { calls << "audio"; };
        c.onImportMusic = [this] { calls << "music"; };
        c.importAudioMenuLabel = QStringLiteral("Import Audio");
        c.importMusicMenuLabel = QStringLiteral("Import Background Music");
        c.viewChangesLabel = QStringLiteral("View changes");
        c.hideChangesLabel = QStringLiteral("Hide changes");
        c.onToggleViewChanges = [this] { calls << "toggle"; };
        c.activeCompositionId = 7;
        // The label contains markup on purpose: a chip that read it as rich text would lose the
        // tags.
        c.compositionLabelFor = [](std::optional<qint64>) { return QStringLiteral("<b>Original</b>"); };
        c.compositionMenuBuilder = [this](std::function<void()> close) {
            calls << "picker";
            closePicker = close;
            return new QWidget;
        };
        return c;
    }
    // Replaces the bar of an earlier call. Deleting the old host deletes its bar too, so pointers
    // taken from that bar are dangling afterwards. The width is imposed, while the height stays
    // the bar's own.
    ui::EditorTopBar *make(ui::EditorTopBarConfig c, int width = 1000)
    {
        delete host;
        host = new QWidget(app);
        host->setGeometry(0, 0, width, 80);
        bar = new ui::EditorTopBar(std::move(c), host, time());
        bar->setGeometry(0, 0, width, bar->height());
        host->show();
        settle();
        return bar;
    }
    static void settle()
    {
        // Several rounds, because handling one event can post the next.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions when no event loop is running, so
        // widgets dropped with deleteLater() would still be found by findChild().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Finds a button by its object name and returns null when the bar has none. Look it up again
    // after a rebuild instead of keeping the pointer.
    ui::TitlebarIconButton *button(const char *name) const
    {
        return bar->findChild<ui::TitlebarIconButton *>(QString::fromLatin1(name));
    }

    QWidget *host = nullptr;
    ui::EditorTopBar *bar = nullptr;
    QStringList calls;
    std::function<void()> closePicker;
};

TEST_F(TopBarTest, LeadingSpacerAndFullScreenPadding)
{
    // Only a custom title bar outside full screen widens the spacer to 96 px. Full screen brings
    // it back to 16 px and adds 8 px of height, 48 to 56.
    struct Case {
        bool customTitleBar;
        bool fullscreen;
        int spacer;
        int height;
    };
    for (const Case c : {Case{true, false, 96, 48}, Case{false, false, 16, 48}, Case{true, true, 16, 56}}) {
        ui::WindowChrome::setCustomTitleBar(c.customTitleBar);
        make(config());
        // Set after the bar exists, so the third row tests a live bar that changes and not one
        // built in full screen.
        ui::WindowChrome::setFullscreen(c.fullscreen); // the bar rebuilds on the change
        settle();
        EXPECT_EQ(bar->leadingSpacer()->width(), c.spacer) << c.customTitleBar << c.fullscreen;
        EXPECT_EQ(bar->height(), c.height);
        // The extra 8 px all lie above the buttons: once they are subtracted, the button is
        // centred in the same 48 px band in every row.
        EXPECT_EQ(button("backButton")->y() - (c.fullscreen ? 8 : 0), (48 - button("backButton")->height()) / 2);
        ui::WindowChrome::resetForTesting();
    }
}

TEST_F(TopBarTest, TheTitleAndChipRowIsCentredAndAtMost640Wide)
{
    // The row takes the available width up to 640, and the texts share what is left after 80 px,
    // never less than 0. So 1200 gives 640 and 560, 300 gives 220, and 60 gives 0 rather than -20.
    struct Case {
        int available;
        int capped;
        int avail;
    };
    for (const Case c : {Case{1200, 640, 560}, Case{640, 640, 560}, Case{300, 300, 220}, Case{60, 60, 0}, Case{0, 0, 0}}) {
        const auto w = ui::EditorCompositionSelector::widthsFor(c.available);
        EXPECT_EQ(w.capped, c.capped) << c.available;
        EXPECT_EQ(w.avail, c.avail) << c.available;
    }
    ui::EditorTopBarConfig c = config();
    // Both texts are far too long, so each one runs into its own limit.
    c.title = QString(200, QLatin1Char('T'));
    c.compositionLabelFor = [](std::optional<qint64>) { return QString(200, QLatin1Char('C')); };
    make(c, 1800);
    ui::EditorCompositionSelector *selector = bar->compositionSelector();
    // Without a selector wider than 640 px the checks below would pass even if there were no cap.
    ASSERT_GT(selector->width(), 640);
    EXPECT_LE(selector->rowRect().width(), 640);
    EXPECT_NEAR(selector->rowRect().center().x(), selector->rect().center().x(), 1);
    // The 560 px are split 45 to 55: at most 252 px for the title and 308 px for the chip label.
    EXPECT_LE(selector->title()->width(), int(560 * 0.45));
    EXPECT_LE(selector->chip()->labelWidth(), int(560 * 0.55));

    // Narrower than 80 px: title and label vanish, "/" and the chevron stay.
    make(config(), 300);
    // Forces the centre area below the 80 px reserve, so 70 leaves nothing for the texts.
    bar->centreArea()->setFixedWidth(70);
    settle();
    EXPECT_EQ(bar->compositionSelector()->title()->width(), 0);
    EXPECT_EQ(bar->compositionSelector()->chip()->labelWidth(), 0);
    EXPECT_GT(bar->compositionSelector()->separator()->width(), 0);
    EXPECT_GT(bar->compositionSelector()->chip()->width(), 0);
}

TEST_F(TopBarTest, TheImportButtonOpensTheMenuOnlyWithMusicImport)
{
    struct Case {
        bool audio;
        bool music;
        bool canEdit;
        QString call; // empty: a menu opens (or nothing happens when disabled)
        bool enabled;
        bool menu;
    };
    // In order: both imports open a menu, audio alone is called directly, no import leaves the
    // button without a handler, and locked editing reports the block instead of opening the menu.
    for (const Case &c : {Case{true, true, true, "", true, true}, Case{true, false, true, "audio", true, false},
                         Case{false, false, true, "", false, false}, Case{true, true, false, "blocked", true, false}}) {
        // The local variable hides the method of the same name from here on, hence this->.
        ui::EditorTopBarConfig config = this->config();
        if (!c.audio)
            config.onImportAudio = nullptr;
        if (!c.music)
            config.onImportMusic = nullptr;
        config.canEdit = c.canEdit;
        make(config);
        // The log lives as long as the fixture, and each row compares it as a whole.
        calls.clear();
        ui::TitlebarIconButton *import = bar->importButton();
        EXPECT_EQ(bool(import->config().onPressed), c.enabled);
        if (import->config().onPressed)
            import->config().onPressed();
        settle();
        EXPECT_EQ(calls.join(','), c.call);
        // Searched from the window, since the menu is an overlay and not a child of the bar.
        auto *menu = window->findChild<ui::ActionRow *>();
        EXPECT_EQ(menu != nullptr, c.menu);
        if (menu) {
            std::vector<ui::ActionRow *> rows;
            for (auto *r : window->findChildren<ui::ActionRow *>())
                rows.push_back(r);
            // Stops here on a wrong count, because the lines below index both rows.
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0]->item().label, "Import Audio");
            EXPECT_EQ(rows[1]->item().label, "Import Background Music");
            rows[1]->item().onTap();
            EXPECT_EQ(calls.join(','), "music");
        }
        // A menu left open would be found again by the next row, which expects none.
        removeEveryOverlay(window.get());
    }
}

TEST_F(TopBarTest, UndoRedoAndTheToggleFollowTheirInputs)
{
    ui::EditorTopBarConfig c = config();
    c.canEdit = false;
    c.isViewingChanges = true;
    make(c);
    // Undo follows canUndo alone, also while editing is locked.
    ASSERT_TRUE(button("undoButton")->config().onPressed);
    // The fixture gives a redo callback but does not enable redo, so the button has no handler. It
    // still keeps its tooltip.
    EXPECT_FALSE(button("redoButton")->config().onPressed);
    EXPECT_EQ(button("redoButton")->config().tooltip, "Redo");
    EXPECT_EQ(button("viewChangesButton")->config().icon, "assets/icons/icon_eye_closed.svg");
    EXPECT_EQ(button("viewChangesButton")->config().tooltip, "Hide changes");
    // A missing callback removes this button altogether, unlike the import button, which stays and
    // is disabled.
    c.onToggleViewChanges = nullptr;
    make(c);
    EXPECT_EQ(button("viewChangesButton"), nullptr);

    // The chip shows the name as it is, and opens the picker.
    ui::CompositionChip *chip = bar->compositionSelector()->chip();
    EXPECT_EQ(chip->label(), "<b>Original</b>");
    chip->activate();
    ASSERT_TRUE(waitUntil([&] { return calls.contains("picker"); }));
}

TEST_F(TopBarTest, PicturesInBothBrightnesses)
{
    // Saving a picture does not create missing folders.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const ui::Brightness b : {ui::Brightness::light, ui::Brightness::dark}) {
        theme.setBrightness(b);
        // The indicator listens to this stream, so it is deleted at the end of the loop body,
        // before the controller goes out of scope.
        StreamController<bool> online;
        ui::SyncStatusIndicatorConfig sync;
        sync.connectivityChanges = online.stream();
        auto *indicator = new ui::SyncStatusIndicator(sync, nullptr, time());
        ui::EditorTopBarConfig c = config();
        c.syncIndicator = indicator;
        c.compositionLabelFor = [](std::optional<qint64>) { return QStringLiteral("Original"); };
        make(c, 1100);
        auto *search = new ui::TranscriptSearchField({}, host, time());
        search->setGeometry(700, 60, 381, 36);
        search->show();
        // The search field ends at 60 + 36 = 96 px, below the 80 px that make() gives the host,
        // and the picture would cut it off.
        host->resize(1100, 100);
        settle();
        const QString name = b == ui::Brightness::light ? "light" : "dark";
        EXPECT_TRUE(host->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/top_bar_") + name + ".png"));
        online.add(false);
        search->open();
        settle();
        // Animations follow the fake clock, so processing events alone would not finish them. The
        // second picture needs the opened search field at rest.
        timers.advance(std::chrono::milliseconds(200));
        settle();
        EXPECT_TRUE(host->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/top_bar_offline_") + name + ".png"));
        delete indicator;
    }
}


// The bar's controls that take the keyboard: the composition chip and the
// closed search button (the title-bar icon buttons answer their shortcuts).
TEST_F(TopBarTest, TheChipAndTheSearchButtonWorkFromTheKeyboard)
{
    make(config());
    ui::CompositionChip *chip = bar->compositionSelector()->chip();
    // Masked, because wider policies such as strong focus contain the tab bit as well.
    EXPECT_EQ(chip->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    chip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return calls.contains("picker"); }));
    // Closes the picker so that the search field is tried without an overlay over it.
    removeEveryOverlay(window.get());

    auto *search = new ui::TranscriptSearchField({}, host, time());
    search->setGeometry(600, 0, 381, 36);
    // A child added to a parent that is already visible stays hidden until it is shown.
    search->show();
    settle();
    QWidget *compact = search->compactButton();
    EXPECT_EQ(compact->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    compact->setFocus(Qt::TabFocusReason);
    QTest::keyClick(compact, Qt::Key_Space);
    settle();
    ASSERT_TRUE(search->isOpen());
    // Opening must hand the focus on to the text input, so that the user can type at once.
    EXPECT_TRUE(search->field()->input()->hasFocus());
}

} // namespace
} // namespace corvane::testing
