// The editor from the keyboard alone, in a real window: the editor region
// has the keys once the page opens, Tab reaches every control of the screen,
// a focused control keeps the keys it uses, the caret walks past silence
// chips, and a word is selected, deleted, brought back and corrected, and
// the export popup opened, without the mouse.

#include "transcript_window_fixture.h"

#include "app/views/editor/speakers/assign_speaker_picker.h"
#include "app/views/editor/tabs/editor_right_tabs.h"
#include "app/views/pages/editor_page_panels.h"
#include "editor_ui/panels/editor_tabs.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/editor/transport/transport_volume_slider.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>

#include <array>

namespace corvane::testing {
namespace {

class TranscriptKeyboard : public TranscriptWindowTest {
protected:
    QWidget *region() const { return page()->editorView()->findChild<QWidget *>(QStringLiteral("editorRegion")); }

    // A name for a focus stop: a button's label, else its object name, else its class.
    static QString describe(const QWidget *w)
    {
        if (!w)
            return QStringLiteral("(nothing)");
        if (const auto *button = qobject_cast<const ui::VeskButton *>(w);
        button && button->config().label && !button->config().label->isEmpty())
            return *button->config().label;
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    }

    static constexpr std::array brightnesses{ui::Brightness::light, ui::Brightness::dark};

    // `w` as drawn in each of `brightnesses`; the window is left light.
    std::array<QImage, 2> grabInEachBrightness(QWidget *w)
    {
        std::array<QImage, 2> shots;
        for (size_t b = 0; b < brightnesses.size(); ++b) {
            setBrightness(brightnesses[b]);
            shots[b] = w->grab().toImage();
        }
        setBrightness(ui::Brightness::light);
        return shots;
    }

    // Presses Tab until `pred` holds for the focus; the stops passed on the way.
    template<typename Pred>
    QStringList tabUntil(Pred pred, int limit = 60)
    {
        QStringList stops;
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            stops << describe(focus);
            if (pred(focus))
                break;
        }
        return stops;
    }

    // The pixels of a control's picture near the brand colour that its
    // picture without the focus does not have there.
    static int brandAdded(const QImage &plain, const QImage &focused, const QColor &brand)
    {
        const auto near = [&](QRgb c) {
            return std::abs(qRed(c) - brand.red()) + std::abs(qGreen(c) - brand.green()) +
                       std::abs(qBlue(c) - brand.blue()) < 60;
        };
        int added = 0;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x)
                added += near(focused.pixel(x, y)) && !near(plain.pixel(x, y));
        return added;
    }

    std::optional<ui::TextRange> caret() { return viewer()->selectionController().anchorRange(); }
    std::optional<int> caretParagraph() { return viewer()->selectionController().anchorSegmentIndex(); }

    // The spoken words of paragraph `segment` that are not pending deletion.
    QStringList spokenIn(int segment) const
    {
        QStringList out;
        for (const ui::TranscriptWord &w : viewer()->renderedSegments()[segment].words)
            if (!w.isSilence && !w.isPendingDelete)
                out << w.text;
        return out;
    }
};

TEST_F(TranscriptKeyboard, TheRegionHasTheKeysOnOpeningAndTabReachesEveryControl)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(region());
    EXPECT_EQ(QApplication::focusWidget(), region()) << "the focus is on " << describe(QApplication::focusWidget()).toStdString();
    // A focus given on opening, not by Tab, shows no ring round the transcript.
    EXPECT_FALSE(page()->editorView()->findChild<QWidget *>(QStringLiteral("editorRegionFocusRing"))->isVisible());
    saveShot(QStringLiteral("keyboard_opened_light"));

    // Once round the window, back to the transcript.
    const QStringList stops = tabUntil([&](QWidget *focus) { return focus == region(); });
    const std::string walked = stops.join(QStringLiteral(" > ")).toStdString();
    ASSERT_EQ(QApplication::focusWidget(), region()) << "Tab never comes back to the transcript: " << walked;
    // Reached by Tab, the transcript shows a ring.
    QWidget *ring = page()->editorView()->findChild<QWidget *>(QStringLiteral("editorRegionFocusRing"));
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    saveShot(QStringLiteral("keyboard_transcript_focused_light"));
    setBrightness(ui::Brightness::dark);
    saveShot(QStringLiteral("keyboard_transcript_focused_dark"));
    setBrightness(ui::Brightness::light);
    for (const char *name : {"backButton", "compositionChip", "Export", "helpButton", "playButton",
                             "transport_volume_track"})
        EXPECT_TRUE(stops.contains(QString::fromLatin1(name))) << name << " is not among the stops: " << walked;
    // The order reads as the screen does: from the transcript on to the
    // transport, the side panel, round to the top bar, the search and export
    // bar, and the transcript again.
    EXPECT_LT(stops.indexOf(QStringLiteral("playButton")), stops.indexOf(QStringLiteral("transport_volume_track"))) << walked;
    EXPECT_LT(stops.indexOf(QStringLiteral("transport_volume_track")), stops.indexOf(QStringLiteral("backButton"))) << walked;
    EXPECT_LT(stops.indexOf(QStringLiteral("backButton")), stops.indexOf(QStringLiteral("compositionChip"))) << walked;
    EXPECT_LT(stops.indexOf(QStringLiteral("compositionChip")), stops.indexOf(QStringLiteral("Export"))) << walked;

    // Once there is something to undo, Undo is a stop too, in its place.
    for (const int segment : {0, 1}) {
        const int before = int(session->state().undoList.size());
        click(wordPoint(segment, 2));
        key(Qt::Key_Delete);
        ASSERT_TRUE(waitFor([&] { return int(session->state().undoList.size()) == before + 1; }, 10s));
        settle();
    }
    const int steps = int(session->state().undoList.size());
    const QStringList again = tabUntil([&](QWidget *focus) { return focus == region(); });
    EXPECT_EQ(again.indexOf(QStringLiteral("undoButton")), again.indexOf(QStringLiteral("backButton")) + 1)
        << again.join(QStringLiteral(" > ")).toStdString();
    // Return on Undo undoes, and the focus stays on it.
    tabUntil([&](QWidget *focus) { return describe(focus) == QStringLiteral("undoButton"); });
    ASSERT_EQ(describe(QApplication::focusWidget()), QStringLiteral("undoButton"));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return int(session->state().undoList.size()) == steps - 1; }, 10s))
        << "Return on Undo undoes";
    settle();
    EXPECT_EQ(describe(QApplication::focusWidget()), QStringLiteral("undoButton")) << "the top bar's rebuild took the focus";
}

// The way home from the keys alone: Back is a stop both ways round the
// window, shows the kit's brand ring in light and in dark when Tab brings the
// keys, and Space on it leaves the editor. Escape is not a way back: with the
// keys on the transcript it only clears the selection.
TEST_F(TranscriptKeyboard, BackIsReachedByTabBothWaysAndSpaceOnItLeavesTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    QWidget *back = page()->editorView()->topBar()->findChild<QWidget *>(QStringLiteral("backButton"));
    ASSERT_TRUE(back && back->isVisible());

    drag(wordPoint(0, 1), wordPoint(0, 3));
    ASSERT_FALSE(selected().empty());
    key(Qt::Key_Escape);
    EXPECT_TRUE(selected().empty()) << "Escape clears the selection";
    EXPECT_EQ(backsAsked, 0) << "Escape does not leave the editor";
    region()->setFocus(Qt::OtherFocusReason);
    settle();

    const std::array<QImage, 2> plain = grabInEachBrightness(back);

    for (const Qt::Key direction : {Qt::Key_Backtab, Qt::Key_Tab}) {
        SCOPED_TRACE(direction == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        QStringList stops;
        for (int i = 0; i < 80 && QApplication::focusWidget() != back; ++i) {
            key(direction);
            stops << describe(QApplication::focusWidget());
        }
        ASSERT_EQ(QApplication::focusWidget(), back) << "never reached Back: " << stops.join(" > ").toStdString();
        for (size_t b = 0; b < brightnesses.size(); ++b) {
            setBrightness(brightnesses[b]);
            ASSERT_EQ(QApplication::focusWidget(), back) << "the theme took the keys";
            EXPECT_GT(brandAdded(plain[b], back->grab().toImage(), ui::AppColorsContext::colors(back).brand),
                      back->width() + back->height())
                << (b ? "dark" : "light") << ": Back shows no brand ring";
        }
        setBrightness(ui::Brightness::light);
        saveShot(direction == Qt::Key_Tab ? QStringLiteral("keyboard_back_focused") : QStringLiteral("keyboard_back_focused_backtab"));
        region()->setFocus(Qt::OtherFocusReason);
        settle();
    }

    tabUntil([&](QWidget *focus) { return focus == back; });
    ASSERT_EQ(QApplication::focusWidget(), back);
    key(Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return backsAsked == 1; }, 10s)) << "Space on Back did not leave the editor";
}

// Tab reads the side panel as the screen does, wherever its controls were
// made: after the timeline come the open panel's header and content, then
// the rail, then the top bar again; the search and export bar follows the
// top bar. So it stays when a tile opens another panel (built anew) and when
// the assistant's panel comes back.
TEST_F(TranscriptKeyboard, TabReadsTheSidePanelInPlaceAlsoAfterItsPanelIsBuiltAnew)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ui::EditorViewState *view = page()->editorView();
    ASSERT_TRUE(page()->panels() && page()->panels()->rightTabs());
    ui::EditorTabs *tabs = page()->panels()->rightTabs()->tabs();
    ASSERT_TRUE(tabs);
    // The part of the screen a stop lies in; "" for none of them.
    const auto part = [&](const QWidget *w) -> QString {
        const auto within = [w](const QWidget *root) { return root && (root == w || root->isAncestorOf(w)); };
        if (within(view->topBar()))
            return QStringLiteral("top bar");
        if (within(view->searchBar()))
            return QStringLiteral("search bar");
        if (within(view->region()))
            return QStringLiteral("editor");
        if (within(tabs->panelArea()))
            return QStringLiteral("panel");
        if (within(tabs->rail()))
            return QStringLiteral("rail");
        return QString();
    };
    const auto isChip = [](QWidget *focus) { return describe(focus) == QStringLiteral("compositionChip"); };
    // Once round from the composition chip: the parts passed, each once
    // where it is walked in one go, and the panel's stops.
    const auto walkRound = [&](QStringList &panelStops) {
        tabUntil(isChip);
        QStringList parts;
        panelStops.clear();
        QWidget *previous = nullptr;
        for (int i = 0; i < 80; ++i) {
            key(Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (focus == previous)
                break;
            previous = focus;
            const QString where = part(focus);
            if (where == QStringLiteral("panel"))
                panelStops << describe(focus);
            if (!where.isEmpty() && (parts.isEmpty() || parts.last() != where))
                parts << where;
            if (isChip(focus))
                break;
        }
        return parts.join(QStringLiteral(" > ")).toStdString();
    };
    const std::string expected = "search bar > editor > panel > rail > top bar";

    QStringList panelStops;
    EXPECT_EQ(walkRound(panelStops), expected) << "the assistant's panel";
    EXPECT_TRUE(panelStops.contains(QStringLiteral("Actions"))) << panelStops.join(QStringLiteral(" > ")).toStdString();

    struct Step {
        const char *tile;
        const char *panel;
    };
    for (const Step &step : {Step{"mixer", "mixer"}, Step{"effects", "effects"}, Step{"assistant", "assistant"}}) {
        SCOPED_TRACE(step.tile);
        const QString tileName = ui::EditorTabs::railTileKey(QString::fromLatin1(step.tile));
        const QStringList walked = tabUntil([&](QWidget *focus) { return describe(focus) == tileName; });
        ASSERT_EQ(describe(QApplication::focusWidget()), tileName) << walked.join(QStringLiteral(" > ")).toStdString();
        key(Qt::Key_Return);
        ASSERT_EQ(tabs->activeId(), QString::fromLatin1(step.panel));
        settle(10);
        EXPECT_EQ(walkRound(panelStops), expected) << panelStops.join(QStringLiteral(" > ")).toStdString();
        EXPECT_FALSE(panelStops.isEmpty()) << "Tab reaches the panel's controls";
        // They are the open panel's, its header's controls first.
        ui::EditorPanelScaffold *open = tabs->panel(QString::fromLatin1(step.panel));
        ASSERT_TRUE(open);
        tabUntil([&](QWidget *focus) { return part(focus) == QStringLiteral("panel"); });
        QWidget *first = QApplication::focusWidget();
        EXPECT_TRUE(open->isAncestorOf(first)) << "the first stop of the panel is " << describe(first).toStdString();
        QWidget *header = open->headerTrailing();
        const auto isStop = [](const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && w->isVisible(); };
        bool headerHasStops = header && isStop(header);
        for (const QWidget *w : header ? header->findChildren<QWidget *>() : QList<QWidget *>())
            headerHasStops = headerHasStops || isStop(w);
        if (headerHasStops) {
            EXPECT_TRUE(header == first || header->isAncestorOf(first))
                << "the panel's header comes first, not " << describe(first).toStdString();
        }
    }
}

// Every control of the transport that Tab reaches shows the kit's brand ring
// as it does elsewhere, in light and in dark: the speed pill and the volume
// track too, whose grey outline read as a near-white box in dark.
TEST_F(TranscriptKeyboard, TheTransportsControlsShowTheBrandRingByTab)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    QWidget *row = page()->editorView()->findChild<QWidget *>(QStringLiteral("transportRow"));
    ASSERT_TRUE(row);
    const std::array<QImage, 2> plain = grabInEachBrightness(row);
    QStringList reached;
    for (int i = 0; i < 60; ++i) {
        key(Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (focus == region())
            break;
        if (!focus || !row->isAncestorOf(focus))
            continue;
        reached << describe(focus);
        for (size_t b = 0; b < brightnesses.size(); ++b) {
            setBrightness(brightnesses[b]);
            ASSERT_EQ(QApplication::focusWidget(), focus) << "the theme took the keys";
            const int added = brandAdded(plain[b], row->grab().toImage(), ui::AppColorsContext::colors(row).brand);
            // Half the control's edge at least: the ring runs round all of it.
            EXPECT_GT(added, focus->width() + focus->height())
                << describe(focus).toStdString() << (b ? " in dark" : " in light") << " shows no brand ring";
            if (focus->objectName() == QStringLiteral("transport_volume_track"))
                saveShot(QStringLiteral("keyboard_volume_track_focused_") + (b ? "dark" : "light"));
        }
        setBrightness(ui::Brightness::light);
    }
    const std::string walked = reached.join(QStringLiteral(" > ")).toStdString();
    for (const char *name : {"speedPill", "playButton", "transport_volume_track"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name << " is not among the stops: " << walked;
}

// The "Auto" toggle in the header of the mixer and of the VANTEL panel is a
// Tab stop like the panel's other controls: reached by Tab it shows the
// brand ring, in light and in dark, and Space switches it.
TEST_F(TranscriptKeyboard, ThePanelsAutoTogglesAreReachedAndSwitchedByKeys)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(page()->panels() && page()->panels()->rightTabs());
    ui::EditorTabs *tabs = page()->panels()->rightTabs()->tabs();
    ASSERT_TRUE(tabs);
    for (const char *panel : {"mixer", "vantel"}) {
        SCOPED_TRACE(panel);
        const QString tileName = ui::EditorTabs::railTileKey(QString::fromLatin1(panel));
        tabUntil([&](QWidget *focus) { return describe(focus) == tileName; });
        ASSERT_EQ(describe(QApplication::focusWidget()), tileName);
        key(Qt::Key_Return);
        settle(10);
        ui::EditorPanelScaffold *open = tabs->panel(QString::fromLatin1(panel));
        ASSERT_TRUE(open && open->isVisible());
        ui::VeskAutoToggle *toggle = nullptr;
        for (QWidget *w : open->findChildren<QWidget *>())
            if (w->inherits("corvane::ui::VeskAutoToggle"))
                toggle = static_cast<ui::VeskAutoToggle *>(w);
        ASSERT_TRUE(toggle && toggle->isVisible());
        const std::array<QImage, 2> plain = grabInEachBrightness(toggle);
        const QStringList stops = tabUntil([&](QWidget *focus) { return focus == toggle; });
        ASSERT_EQ(QApplication::focusWidget(), toggle) << "Tab never reaches the toggle: " << stops.join(" > ").toStdString();
        for (size_t b = 0; b < brightnesses.size(); ++b) {
            setBrightness(brightnesses[b]);
            EXPECT_GT(brandAdded(plain[b], toggle->grab().toImage(), ui::AppColorsContext::colors(toggle).brand),
                      toggle->width() + toggle->height())
                << (b ? "dark" : "light") << ": the toggle shows no brand ring";
        }
        setBrightness(ui::Brightness::light);
        const bool before = toggle->config().value;
        key(Qt::Key_Space);
        EXPECT_TRUE(waitFor([&] { return toggle->config().value != before; }, 10s)) << "Space did not switch it";
        settle();
        EXPECT_EQ(QApplication::focusWidget(), toggle) << "the keys left the toggle";
    }
}

TEST_F(TranscriptKeyboard, AFocusedSliderKeepsItsArrowKeys)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    click(wordPoint(0, 2));
    const std::optional<ui::TextRange> before = caret();
    ASSERT_TRUE(before);
    QWidget *track = window->findChild<QWidget *>(QStringLiteral("transport_volume_track"));
    ASSERT_TRUE(track && track->parentWidget());
    const auto *slider = static_cast<const ui::TransportVolumeSlider *>(track->parentWidget());
    const QStringList stops =
        tabUntil([](QWidget *focus) { return focus && focus->objectName() == QStringLiteral("transport_volume_track"); });
    ASSERT_EQ(describe(QApplication::focusWidget()), QStringLiteral("transport_volume_track")) << stops.join(' ').toStdString();
    const double level = slider->level();

    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_DOUBLE_EQ(slider->level(), level - 2 * ui::TransportVolumeSlider::stepPercent) << "the slider takes Left";
    EXPECT_EQ(caret(), before) << "Left on the slider moved the word caret";
    key(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(slider->level(), level - ui::TransportVolumeSlider::stepPercent) << "the slider takes Right";
    EXPECT_EQ(caret(), before) << "Right on the slider moved the word caret";
    // A key the slider does not use still reaches the editor.
    key(Qt::Key_Escape);
    EXPECT_FALSE(caret()) << "Escape on the slider clears the transcript's caret";
}

TEST_F(TranscriptKeyboard, TheCaretWalksPastSilenceChips)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    // A spoken word with a silence chip right after it.
    int segment = -1, spoken = -1;
    for (int s = 0; s < 3 && segment < 0; ++s) {
        const auto &words = viewer()->renderedSegments()[s].words;
        for (int w = 0, n = 0; w + 2 < words.size(); ++w) {
            if (words[w].isSilence)
                continue;
            if (words[w + 1].isSilence && !words[w + 2].isSilence) {
                segment = s;
                spoken = n;
                break;
            }
            ++n;
        }
    }
    ASSERT_GE(segment, 0) << "the recording has no silence between two words";
    const std::vector<ui::TextRange> words = spokenWords(segment);
    ASSERT_LT(spoken + 2, int(words.size()));

    click(wordPoint(segment, spoken));
    ASSERT_EQ(caret(), words[size_t(spoken)]);
    key(Qt::Key_Right);
    EXPECT_EQ(caret(), words[size_t(spoken + 1)]) << "Right passes the chip to the next word";
    key(Qt::Key_Right);
    EXPECT_EQ(caret(), words[size_t(spoken + 2)]) << "a second Right moves on";
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_EQ(caret(), words[size_t(spoken)]) << "Left walks back over the chip";
    EXPECT_EQ(caretParagraph(), segment);

    // Shift+Right selects the caret word, then the next one past the chip.
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    const auto chosen = selected();
    ASSERT_EQ(chosen.size(), 1u);
    ASSERT_EQ(chosen.at(segment).size(), 1u);
    EXPECT_EQ(chosen.at(segment).front().start, words[size_t(spoken)].start);
    EXPECT_EQ(chosen.at(segment).front().end, words[size_t(spoken + 1)].end);
    key(Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_EQ(selected().size(), 1u);
    EXPECT_EQ(selected().at(segment).front().end, words[size_t(spoken)].end) << "Shift+Left shrinks back over the chip";
    expectDrawnFaithfully(QStringLiteral("caret past a silence chip"));
}

// Select, delete, undo, correct and export with keys only, in light and
// then in dark, with pictures of the focus on the way.
TEST_F(TranscriptKeyboard, KeysAloneSelectDeleteUndoCorrectAndReachExport)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_EQ(QApplication::focusWidget(), region());

    // Ctrl+A then Left puts the caret on the first word.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Left);
    ASSERT_EQ(caret(), spokenWords(0).front());
    // On to the third word, select it and delete it.
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(selected().size(), 1u);
    const QString doomed = wordText(0, 2);
    ASSERT_TRUE(spokenIn(0).contains(doomed));
    saveShot(QStringLiteral("keyboard_word_selected_light"));
    key(Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return !spokenIn(0).contains(doomed) && paragraph(0); }, 10s))
        << "Delete takes \"" << doomed.toStdString() << "\" out: " << spokenIn(0).join(' ').toStdString();
    settle();

    // Ctrl+Z brings it back, and the keys stay with the transcript.
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return spokenIn(0).contains(doomed) && paragraph(0); }, 10s)) << "Ctrl+Z undoes the deletion";
    settle();
    EXPECT_TRUE(region()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == region())
        << describe(QApplication::focusWidget()).toStdString();

    // Typing over a selected word opens the correction field with that letter.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Left);
    key(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(selected().size(), 1u);
    key(Qt::Key_H);
    ASSERT_TRUE(waitFor([&] { return viewer()->correctingSegment().has_value(); }, 5s)) << "typing opened no correction";
    auto *field = window->findChild<ui::CorrectionField *>();
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("h"));
    key(Qt::Key_I);
    EXPECT_EQ(field->text(), QStringLiteral("hi"));
    saveShot(QStringLiteral("keyboard_correction_light"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !viewer()->correctingSegment(); }, 5s)) << "Escape closes the correction";
    EXPECT_EQ(QApplication::focusWidget(), region()) << "the keys are on " << describe(QApplication::focusWidget()).toStdString();

    // Tab to Export; Return opens the popup.
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        setBrightness(brightness);
        const int before = exportsOpened;
        const QStringList stops = tabUntil([&](QWidget *focus) { return describe(focus) == QStringLiteral("Export"); });
        ASSERT_EQ(describe(QApplication::focusWidget()), QStringLiteral("Export")) << stops.join(" > ").toStdString();
        saveShot(QStringLiteral("keyboard_export_focused_") + name);
        key(Qt::Key_Return);
        EXPECT_EQ(exportsOpened, before + 1) << "Return on Export opens the export popup";
        // The top bar's back button shows its ring too.
        tabUntil([&](QWidget *focus) { return describe(focus) == QStringLiteral("backButton"); });
        saveShot(QStringLiteral("keyboard_back_focused_") + name);
        tabUntil([&](QWidget *focus) { return focus == region(); });
    }
}

// Tab walks from the correction field over the bar beside it: Correct, All,
// "Regenerate audio" and the close button. In dark each shows the kit's focus
// ring in the brand colour, as the other controls' rings are; the light look
// is the hover fill it always was. Escape or the close button closes the
// correction from the bar, and the keys go back to the transcript.
TEST_F(TranscriptKeyboard, TheCorrectionBarsFocusMarkShowsInDark)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const bool dark = brightness == ui::Brightness::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        setBrightness(brightness);
        region()->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Left);
        key(Qt::Key_Right, Qt::ShiftModifier);
        key(Qt::Key_H);
        ASSERT_TRUE(waitFor([&] { return viewer()->correctingSegment().has_value(); }, 5s)) << "typing opened no correction";
        ui::CorrectionToolbar *bar = paragraph(0) ? paragraph(0)->correctionToolbar() : nullptr;
        ASSERT_TRUE(bar && bar->isVisible());
        const QColor brand = ui::AppColorsContext::colors(bar).brand;
        QList<QWidget *> controls;
        QList<QImage> plain;
        for (const char *name : {"correction_main", "correction_all", "correction_regenerate_audio", "correction_close"}) {
            QWidget *control = bar->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_TRUE(control) << name;
            controls << control;
            plain << control->grab().toImage();
        }
        for (int i = 0; i < controls.size(); ++i) {
            key(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), controls[i]) << "Tab reached " << describe(QApplication::focusWidget()).toStdString();
            const int added = brandAdded(plain[i], controls[i]->grab().toImage(), brand);
            if (dark)
                EXPECT_GT(added, 40) << describe(controls[i]).toStdString() << " shows no ring";
            else
                EXPECT_EQ(added, 0) << describe(controls[i]).toStdString() << " draws otherwise than before";
            if (i == 0)
                saveShot(QStringLiteral("keyboard_correction_bar_focused_") + (dark ? "dark" : "light"));
        }
        // From the close button, which has the keys now, Escape (light) or
        // Space (dark) closes the correction; the keys go back to the transcript.
        key(dark ? Qt::Key_Space : Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !viewer()->correctingSegment(); }, 5s)) << "the correction stays open";
        settle();
        EXPECT_EQ(QApplication::focusWidget(), region())
            << "the keys are on " << describe(QApplication::focusWidget()).toStdString();
    }
}

// The word menu's "Change speaker" opens the speaker picker, which takes the
// keys; when it closes (Escape, a click beside it) the keys are back on the
// transcript, not on whatever follows the picker in the window's chain. With
// no one else heard the picker shows its empty state, drawn whole.
TEST_F(TranscriptKeyboard, TheSpeakerPickerGivesTheKeysBackToTheTranscriptWhenItCloses)
{
    useLocalDatabase();
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const auto openPicker = [&](int segment) -> QWidget * {
        click(wordPoint(segment, 2), {}, Qt::RightButton);
        ui::WordSelectableText *p = paragraph(segment);
        if (!p || !p->isContextMenuOpen() || !p->contextMenuWidget())
            return nullptr;
        auto *more = p->contextMenuWidget()->findChild<QWidget *>(QStringLiteral("word_menu_more"));
        if (!more)
            return nullptr;
        click(more->mapTo(window.get(), more->rect().center()));
        ui::ActionRow *change = nullptr;
        waitFor([&] {
            for (ui::ActionRow *row : window->findChildren<ui::ActionRow *>())
                if (row->isVisible() && row->item().label == QStringLiteral("Change speaker"))
                    change = row;
            return change != nullptr;
        }, 5s);
        if (!change)
            return nullptr;
        click(change->mapTo(window.get(), change->rect().center()));
        waitFor([&] { return page()->speakerPicker() != nullptr; }, 10s);
        settle();
        return page()->speakerPicker();
    };
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "a click beside it");
        ASSERT_EQ(QApplication::focusWidget(), region()) << describe(QApplication::focusWidget()).toStdString();
        QWidget *picker = openPicker(1);
        ASSERT_TRUE(picker) << "Change speaker opens the speaker picker";
        EXPECT_TRUE(picker->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == picker)
            << "the picker takes the keys; they are on " << describe(QApplication::focusWidget()).toStdString();

        if (byEscape) {
            // The empty state's lines are shown whole inside the picker.
            saveShot(QStringLiteral("speaker_picker_empty_light"));
            int texts = 0;
            for (ui::KitText *text : picker->findChildren<ui::KitText *>()) {
                if (!text->isVisible())
                    continue;
                ++texts;
                SCOPED_TRACE(text->text().toStdString());
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is cut off";
                const QRect box(text->mapTo(picker, QPoint(0, 0)), text->size());
                EXPECT_TRUE(picker->rect().contains(box)) << "the text lies outside the picker";
            }
            EXPECT_GE(texts, 2) << "the empty state shows a title and a subtitle";
            key(Qt::Key_Escape);
        } else {
            const QRect box(picker->mapTo(window.get(), QPoint(0, 0)), picker->size());
            const QPoint beside(box.right() + 40, box.center().y());
            ASSERT_FALSE(box.contains(beside));
            click(beside);
        }
        ASSERT_TRUE(waitFor([&] { return page()->speakerPicker() == nullptr; }, 10s)) << "the picker closes";
        settle();
        EXPECT_EQ(QApplication::focusWidget(), region())
            << "the keys are on " << describe(QApplication::focusWidget()).toStdString();
    }
}

// The menu key and Shift+F10 open the selection's menu where a secondary
// click on the selection opens it, for a selection inside one paragraph (the
// word menu) as for one across paragraphs. The menu has the keys: Tab walks
// it (to the word menu's More, whose items, Change speaker among them, open
// with Return); Escape closes each in turn, the selection kept and the keys
// back on the transcript.
TEST_F(TranscriptKeyboard, TheMenuKeysOpenTheSelectionsMenu)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_EQ(QApplication::focusWidget(), region());
    // The bar of the open menu: the first paragraph's word menu, else the
    // menu of a selection across paragraphs; null when none is open.
    const auto openBar = [&]() -> QWidget * {
        if (const ui::WordSelectableText *p = paragraph(0); p && p->isContextMenuOpen()) {
            QWidget *menu = p->contextMenuWidget();
            return menu ? menu->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        }
        for (QWidget *bar : window->findChildren<QWidget *>(QStringLiteral("cross_segment_context_menu")))
            if (bar->isVisible())
                return bar;
        return nullptr;
    };
    const auto barBox = [&] {
        QWidget *bar = openBar();
        return bar ? QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size()) : QRect();
    };
    const auto changeSpeakerShown = [&] {
        for (ui::ActionRow *row : window->findChildren<ui::ActionRow *>())
            if (row->isVisible() && row->item().label == QStringLiteral("Change speaker"))
                return true;
        return false;
    };

    struct Selection {
        const char *name;
        bool acrossParagraphs;
    };
    for (const Selection &s : {Selection{"within one paragraph", false}, Selection{"across two paragraphs", true}}) {
        SCOPED_TRACE(s.name);
        key(Qt::Key_Escape);
        if (s.acrossParagraphs)
            drag(wordPoint(0, 1), wordPoint(1, 2));
        // Where a secondary click on the selection puts the menu.
        click(wordPoint(0, 1), {}, Qt::RightButton);
        ASSERT_TRUE(openBar());
        const auto chosen = selected();
        ASSERT_EQ(chosen.size(), s.acrossParagraphs ? 2u : 1u);
        const QRect clicked = barBox();
        ASSERT_FALSE(clicked.isEmpty());
        if (s.acrossParagraphs)
            viewer()->selectionController().dismissContextMenuKeepSelection();
        else
            paragraph(0)->hideContextMenu(false);
        region()->setFocus(Qt::OtherFocusReason);

        struct Case {
            const char *name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        for (const Case &c : {Case{"Menu", Qt::Key_Menu, {}}, Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}}) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(selected(), chosen);
            ASSERT_FALSE(openBar());
            key(c.key, c.modifiers);
            QWidget *bar = openBar();
            ASSERT_TRUE(bar) << "the key opens the menu";
            EXPECT_EQ(barBox(), clicked) << "where a secondary click on the selection opens it";
            QWidget *first = QApplication::focusWidget();
            ASSERT_TRUE(bar->isAncestorOf(first))
                << "the menu has the keys; they are on " << describe(first).toStdString();

            if (s.acrossParagraphs) {
                key(Qt::Key_Tab);
                EXPECT_NE(QApplication::focusWidget(), first) << "Tab walks the menu";
                EXPECT_TRUE(bar->isAncestorOf(QApplication::focusWidget()))
                    << "and stays in it; the keys are on " << describe(QApplication::focusWidget()).toStdString();
                if (c.key == Qt::Key_Menu)
                    saveShot(QStringLiteral("keyboard_cross_menu_light"));
            } else {
                // Tab to More; Return opens its items.
                const QStringList stops = tabUntil([](QWidget *focus) {
                    return focus && focus->objectName() == QStringLiteral("word_menu_more");
                }, 12);
                ASSERT_EQ(describe(QApplication::focusWidget()), QStringLiteral("word_menu_more"))
                    << stops.join(" > ").toStdString();
                key(Qt::Key_Return);
                ASSERT_TRUE(waitFor(changeSpeakerShown, 5s)) << "More shows Change speaker";
                if (c.key == Qt::Key_Menu)
                    saveShot(QStringLiteral("keyboard_word_menu_more_light"));
                key(Qt::Key_Escape);
                EXPECT_TRUE(waitFor([&] { return !changeSpeakerShown(); }, 5s)) << "Escape closes More's items";
                EXPECT_TRUE(openBar()) << "and leaves the word menu open";
            }
            key(Qt::Key_Escape);
            EXPECT_FALSE(openBar()) << "Escape closes the menu";
            settle();
            EXPECT_EQ(selected(), chosen) << "the selection is kept";
            EXPECT_EQ(QApplication::focusWidget(), region())
                << "the keys are on " << describe(QApplication::focusWidget()).toStdString();
        }
    }
}

// Once the caret is gone (Escape, a click beside the text, the word menu
// closed by a click beside it) the arrows move on from the played word, the
// one underlined, instead of doing nothing.
TEST_F(TranscriptKeyboard, WithoutACaretTheArrowsMoveOnFromThePlayedWord)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const std::vector<ui::TextRange> words = spokenWords(1);
    ASSERT_GE(words.size(), 5u);
    enum class Clearing { escape, clickBeside, menuClosed };
    for (const Clearing clearing : {Clearing::escape, Clearing::clickBeside, Clearing::menuClosed}) {
        SCOPED_TRACE(clearing == Clearing::escape ? "Escape" : clearing == Clearing::clickBeside ? "a click beside" : "the menu closed");
        // A click on the third word plays from it and puts the caret on it.
        click(wordPoint(1, 2));
        ASSERT_TRUE(waitFor([&] { return caret() == words[2]; }, 5s));
        settle();
        const QRect text = toWindow(paragraph(1), QRectF(paragraph(1)->rect()));
        const QPoint beside(text.right() + 8, toWindow(paragraph(0), QRectF(paragraph(0)->rect())).bottom() + 4);
        switch (clearing) {
        case Clearing::escape: key(Qt::Key_Escape); break;
        case Clearing::clickBeside: click(beside); break;
        case Clearing::menuClosed:
            click(wordPoint(1, 2), {}, Qt::RightButton);
            ASSERT_TRUE(paragraph(1)->isContextMenuOpen());
            click(QPoint(window->width() - 400, beside.y()));
            ASSERT_FALSE(paragraph(1)->isContextMenuOpen());
            key(Qt::Key_Escape);
            break;
        }
        settle();
        ASSERT_FALSE(caret()) << "the caret is gone";
        region()->setFocus(Qt::TabFocusReason); // as Tab into the transcript leaves it
        key(Qt::Key_Right);
        EXPECT_EQ(caret(), words[3]) << "Right moves to the word after the played one";
        key(Qt::Key_Escape);
        settle();
        key(Qt::Key_Left);
        EXPECT_EQ(caret(), words[2]) << "Left moves back from the played word, where Right left it";
    }
}

} // namespace
} // namespace corvane::testing
