/*
 * Checks two controls beside the transcript: the speaker button, whose cross is a separate click
 * target shown on hover, and the music card, of which one at a time may be open across the editor.
 * The cards are coordinated through static calls that remember an owner and its close callback, so
 * the order of claims and releases matters.
 */
#include "ui_test_util.h"

#include "editor_ui/transcript/transcript_side_controls.h"

#include <QLabel>
#include <QTest>

using namespace corvane::ui;

namespace {

class SideControlsTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

TEST_F(SideControlsTest, SpeakerCrossUnlinksOnlyWithAContactAndTakesItsOwnTaps)
{
    for (bool contact : {false, true}) {
        SCOPED_TRACE(contact);
        int taps = 0;
        int unlinks = 0;
        SpeakerButton button({QStringLiteral("Ada"), Qt::red, contact, [&] { ++taps; }, [&] { ++unlinks; }});
        button.resize(button.sizeHint());
        button.show();
        EXPECT_FALSE(button.crossRect());
        // Hover is sent straight to the button as an event, so the result does not depend on where
        // the real pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&button, &enter);
        EXPECT_TRUE(button.isHovered());
        EXPECT_EQ(button.crossRect().has_value(), contact);
        if (contact)
            QTest::mouseClick(&button, Qt::LeftButton, {}, button.crossRect()->center());
        // This click lands near the left edge, away from the cross. One tap in both rounds shows
        // that the click on the cross was not counted as a tap too.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(6, button.height() / 2));
        EXPECT_EQ(taps, 1);
        EXPECT_EQ(unlinks, contact ? 1 : 0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        EXPECT_FALSE(button.isHovered());
    }
}

TEST_F(SideControlsTest, OneMusicCardAcrossTheEditor)
{
    int transcriptCloses = 0;
    int timelineCloses = 0;
    // Only the addresses of these two matter, as owner identities; their equal values play no
    // part.
    const int transcript = 0;
    const int timeline = 0;
    MusicDetectedTooltipOverlayCoordinator::activate([&] { ++timelineCloses; }, &timeline);
    MusicDetectedTooltipOverlayCoordinator::activate([&] { ++transcriptCloses; }, &transcript);
    EXPECT_EQ(timelineCloses, 1); // the timeline's card closed first
    MusicDetectedTooltipOverlayCoordinator::activate([&] { ++transcriptCloses; }, &transcript);
    EXPECT_EQ(transcriptCloses, 0); // the same owner replaces its own card without the callback
    EXPECT_TRUE(MusicDetectedTooltipOverlayCoordinator::isActiveOwner(&transcript));
    // A clear from an owner that has already been replaced must not drop the current card's claim.
    MusicDetectedTooltipOverlayCoordinator::clear(&timeline);
    EXPECT_TRUE(MusicDetectedTooltipOverlayCoordinator::isActiveOwner(&transcript));
    MusicDetectedTooltipOverlayCoordinator::clear(&transcript);
    EXPECT_FALSE(MusicDetectedTooltipOverlayCoordinator::isActiveOwner(&transcript));
}

TEST_F(SideControlsTest, MusicCardShowsItsTexts)
{
    EditorStrings strings;
    MusicDetectedTooltip card(strings, [] {});
    QStringList texts;
    for (QLabel *label : card.findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Background music detected")));
    EXPECT_EQ(card.width(), 285);
}

} // namespace
