// The silence chips standing in the transcript's text, reached the way a
// user reaches them: hover, drag and secondary click sent to the window.

#include "transcript_window_fixture.h"

#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/views/hover_tooltip.h"

#include <QApplication>
#include <QLineEdit>
#include <QToolTip>

#include <algorithm>

namespace corvane::testing {
namespace {

class InlineControlsInWindow : public TranscriptWindowTest {
protected:
    // The chip of paragraph `segment` that stands at `key`, or the first
    // shown chip of any paragraph when `key` is none.
    ui::TranscriptSilenceMarker *chipAt(std::optional<int> segment = std::nullopt, std::optional<int> key = std::nullopt) const
    {
        for (int i = 0; viewer() && i < viewer()->renderedSegments().size(); ++i) {
            if (segment && i != *segment)
                continue;
            if (ui::WordSelectableText *text = paragraph(i))
                // By the chip's object name: the suite reaches the kit through
                // its exports only, and the chip's meta-object is not one.
                for (QWidget *found : text->findChildren<QWidget *>(QStringLiteral("transcript_silence_marker")))
                    if (auto *chip = static_cast<ui::TranscriptSilenceMarker *>(found);
                        chip->isVisible() && (!key || chip->config().textOffset == *key))
                        return chip;
        }
        return nullptr;
    }
    static ui::WordSelectableText *paragraphOf(const QWidget *w)
    {
        for (QWidget *above = w ? w->parentWidget() : nullptr; above; above = above->parentWidget())
            if (auto *text = qobject_cast<ui::WordSelectableText *>(above))
                return text;
        return nullptr;
    }
    QPoint centreOf(const QWidget *w) const { return w->mapTo(window.get(), w->rect().center()); }

    // Drags the chip `dx` px sideways; the picture `shot` is taken before
    // letting go.
    void dragChip(ui::TranscriptSilenceMarker *chip, int dx, const QString &shot)
    {
        const QPoint start = centreOf(chip);
        press(start);
        for (int moved = 2; moved <= std::abs(dx); moved += 2)
            moveTo(start + QPoint(dx > 0 ? moved : -moved, 0));
        EXPECT_TRUE(chip->isDragging()) << "the press is the chip's";
        saveShot(shot);
        // The rule under the label is one crisp row of one colour, not a
        // line smeared over two.
        const QImage look = chip->grab().toImage();
        const QRgb band = look.pixel(1, look.height() / 2);
        const auto off = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        };
        int ruleRows = 0;
        for (int y = look.height() / 2; y < look.height(); ++y) {
            bool rule = true;
            for (int x = look.width() / 2 - 5; x <= look.width() / 2 + 5; ++x)
                rule = rule && off(look.pixel(x, y), band) > 24 && look.pixel(x, y) == look.pixel(look.width() / 2, y);
            ruleRows += rule;
        }
        EXPECT_EQ(ruleRows, 1) << shot.toStdString();
        release(start + QPoint(dx, 0));
    }
};

TEST_F(InlineControlsInWindow, AChipIsHoveredAndDraggedToALengthTheSessionTakes)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ui::TranscriptSilenceMarker *chip = chipAt();
    ASSERT_TRUE(chip) << "the recording shows a silence chip";
    ASSERT_TRUE(chip->isResizable());
    const int segment = paragraphOf(chip)->segmentIndex();
    const int key = chip->config().textOffset;
    const int before = chip->config().durationMs;

    // Hovering shows the resize cursor.
    moveTo(centreOf(chip));
    EXPECT_EQ(qwindow()->cursor().shape(), Qt::SizeHorCursor);

    // 10 px to the right is 200 ms more; no text is selected on the way.
    const int longer = std::min(before + 200, ui::kSilenceMaxMs);
    dragChip(chip, 10, QStringLiteral("chip_mid_drag_light"));
    EXPECT_TRUE(selected().empty()) << "a press on a chip starts no text selection";
    EXPECT_TRUE(waitFor([&] {
        const ui::TranscriptSilenceMarker *now = chipAt(segment, key);
        return now && now->config().durationMs == longer && !now->pendingDurationMs();
    }, 10s)) << "the session takes " << longer << " ms";
    expectDrawnFaithfully(QStringLiteral("chip dragged longer"));

    // Back again in the dark.
    setBrightness(ui::Brightness::dark);
    chip = chipAt(segment, key);
    ASSERT_TRUE(chip);
    moveTo(centreOf(chip));
    dragChip(chip, -10, QStringLiteral("chip_mid_drag_dark"));
    EXPECT_TRUE(waitFor([&] {
        const ui::TranscriptSilenceMarker *now = chipAt(segment, key);
        return now && now->config().durationMs == longer - 200;
    }, 10s));
    expectDrawnFaithfully(QStringLiteral("chip dragged back in the dark"));
}

// A secondary click on a chip opens the silence's own menu, Delete and
// Adjust; Adjust opens the chip's counter, and Delete takes the silence out.
TEST_F(InlineControlsInWindow, ASecondaryClickOnAChipOpensTheSilenceMenuWhoseAdjustOpensTheCounter)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ui::TranscriptSilenceMarker *chip = chipAt();
    ASSERT_TRUE(chip);
    ui::WordSelectableText *text = paragraphOf(chip);
    const int segment = text->segmentIndex();
    const int offset = chip->config().textOffset;
    const int before = text->interactionCount();
    const auto openMenuOnChip = [&]() -> QWidget * {
        chip = chipAt(segment, offset);
        if (!chip)
            return nullptr;
        click(centreOf(chip), {}, Qt::RightButton);
        chip = chipAt(segment, offset);
        text = paragraph(segment);
        return text && text->isContextMenuOpen() ? text->contextMenuWidget() : nullptr;
    };
    const auto items = [](QWidget *menu) {
        QStringList names;
        for (QWidget *w : menu->findChildren<QWidget *>())
            if (w->objectName().startsWith(QStringLiteral("word_menu_")) && w->isVisible())
                names << w->objectName();
        names.sort();
        return names;
    };
    const auto item = [](QWidget *menu, const QString &name) -> QWidget * {
        for (QWidget *w : menu->findChildren<QWidget *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    };

    QWidget *menu = openMenuOnChip();
    ASSERT_TRUE(menu) << "a secondary click on a chip opens a menu";
    EXPECT_EQ(text->interactionCount(), before + 1);
    EXPECT_FALSE(chip && chip->isDragging());
    EXPECT_EQ(items(menu), (QStringList{QStringLiteral("word_menu_adjust"), QStringLiteral("word_menu_delete")}));
    expectDrawnFaithfully(QStringLiteral("silence menu open"));

    // Adjust closes the menu and opens the chip's counter; Escape closes it
    // with the length unchanged, Return takes the stepped length. Either way
    // the keys go back to the transcript, which had them.
    QWidget *region = page()->editorView()->findChild<QWidget *>(QStringLiteral("editorRegion"));
    ASSERT_TRUE(region);
    const int duration = chip->config().durationMs;
    const int stepped = std::min(duration + ui::kSilenceStepMs, ui::kSilenceMaxMs);
    for (const auto &[closing, after] : {std::pair{Qt::Key_Escape, duration}, std::pair{Qt::Key_Return, stepped}}) {
        SCOPED_TRACE(closing == Qt::Key_Escape ? "Escape" : "Return");
        menu = menu ? menu : openMenuOnChip();
        ASSERT_TRUE(menu);
        ASSERT_EQ(QApplication::focusWidget(), region);
        QWidget *adjust = item(menu, QStringLiteral("word_menu_adjust"));
        ASSERT_TRUE(adjust);
        click(centreOf(adjust));
        menu = nullptr;
        EXPECT_FALSE(text->isContextMenuOpen());
        chip = chipAt(segment, offset);
        ASSERT_TRUE(chip);
        ASSERT_TRUE(chip->isCounterOpen()) << "Adjust opens the counter";
        ASSERT_TRUE(chip->counter() && chip->counter()->isVisible());
        EXPECT_TRUE(chip->counter()->field()->hasFocus()) << "the counter's field takes the keys";
        if (closing == Qt::Key_Escape)
            saveShot(QStringLiteral("silence_counter_light"));
        else
            key(Qt::Key_Up);
        key(closing);
        EXPECT_TRUE(waitFor([&] {
            const ui::TranscriptSilenceMarker *now = chipAt(segment, offset);
            return now && !now->isCounterOpen() && now->config().durationMs == after && !now->pendingDurationMs();
        }, 10s));
        EXPECT_EQ(QApplication::focusWidget(), region) << "the keys are back on the transcript";
    }

    // Delete takes the silence out.
    const auto silencesShown = [&] {
        int n = 0;
        for (const ui::TranscriptWord &w : viewer()->renderedSegments()[segment].words)
            n += w.isSilence && !w.isPendingDelete;
        return n;
    };
    const int silences = silencesShown();
    menu = openMenuOnChip();
    ASSERT_TRUE(menu);
    QWidget *remove = item(menu, QStringLiteral("word_menu_delete"));
    ASSERT_TRUE(remove);
    click(centreOf(remove));
    EXPECT_TRUE(waitFor([&] { return silencesShown() == silences - 1; }, 10s)) << "Delete takes the silence";
    settle();
    EXPECT_TRUE(paragraph(segment) && !paragraph(segment)->isContextMenuOpen());
    expectDrawnFaithfully(QStringLiteral("silence deleted from its menu"));
}

// Resting on a resizable chip shows the kit's bubble with its length after
// 300 ms, 14 px above the chip, never Qt's plain tooltip; a press hides it.
TEST_F(InlineControlsInWindow, ARestingPointerShowsTheChipsBubbleAboveIt)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ui::TranscriptSilenceMarker *chip = chipAt();
    ASSERT_TRUE(chip && chip->isResizable());
    // The kit's bubble standing in the window, when one shows.
    const auto bubble = [&]() -> const ui::KitTooltip * {
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->isVisible() && QByteArray(w->metaObject()->className()) == "corvane::ui::KitTooltip")
                return static_cast<const ui::KitTooltip *>(w);
        return nullptr;
    };

    moveTo(centreOf(chip)); // 50 ms
    settle(4);              // 250 ms
    EXPECT_FALSE(bubble()) << "not before the wait";
    settle(1);
    const ui::KitTooltip *tip = bubble();
    ASSERT_TRUE(tip) << "after 300 ms";
    EXPECT_EQ(tip->content().text, chip->label() + QStringLiteral(" silence"));
    EXPECT_FALSE(QToolTip::isVisible()) << "no plain tooltip";
    const QRect box = toWindow(tip, QRectF(tip->bubbleRect()));
    const QRect chipBox = toWindow(chip, QRectF(chip->rect()));
    EXPECT_EQ(chipBox.top() - (box.bottom() + 1), 14) << "14 px above the chip";
    EXPECT_LE(std::abs(box.center().x() - chipBox.center().x()), 1) << "centred over it";
    // The bubble stands on the first surface.
    const ui::AppColorsExt set = ui::AppColorsContext::colors(chip);
    EXPECT_EQ(QColor(screenImage().pixel(box.center().x(), box.top() + 3)), set.surface1);
    saveShot(QStringLiteral("silence_tooltip_light"));

    // A press on the chip starts a drag: the bubble goes and stays away.
    press(centreOf(chip));
    EXPECT_FALSE(bubble());
    settle(8);
    EXPECT_FALSE(bubble()) << "no bubble while dragging";
    release(centreOf(chip));
}

} // namespace
} // namespace corvane::testing
