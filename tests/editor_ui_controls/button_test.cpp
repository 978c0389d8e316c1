/*
 * Tests the button widgets in two layers. The first tests call resolveButtonColors directly with a
 * config, a token set and the hover and pressed flags, and compare background, foreground, border
 * and shadow with expected values. The later ones work on real widgets: they swap configs with
 * setConfig, send mouse, enter and leave events, and read back size, colour, spinner and tooltip
 * state. Where delays matter, the widget is given a fake clock and timer factory, so a test steps
 * through time instead of waiting.
 */
#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/vesk_button.h"

#include <QEnterEvent>
#include <QKeySequence>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

namespace {

// neutral means that no family flag is set. ai and aiLight both set isAi and differ only in
// aiSecondaryStyle, as configFor shows.
enum class Family { neutral, destructive, constructive, ai, aiLight };
enum class State { rest, hover, pressed };
// Cannot be mistaken for a border colour in the table, because the real ones there are all fully
// opaque.
constexpr quint32 kNone = 0x1; // no border

// The shadows grow stronger: alpha 0x26, 0x40 and 0x59 are about 15, 25 and 35 percent, and S3
// also has the wider blur. In the tables S1 belongs to filled neutral buttons at rest, S2 to hover
// and S3 to pressed buttons of the fixed families. Neutral buttons stay at S2 when pressed.
const BoxShadow S1{hex(0x26000000), QPointF(0, 4), 15, 0};
const BoxShadow S2{hex(0x400A0D12), QPointF(0, 4), 15, 0};
const BoxShadow S3{hex(0x590A0D12), QPointF(0, 4), 20, 0};

// One expected look in a fixed family. A background of 0 has alpha 0 and so means transparent. An
// empty shadow means the result must carry no shadow list at all, which is not the same as an
// empty list.
struct Row {
    Family family;
    ButtonVariant variant;
    State state;
    quint32 background, foreground, border;
    std::optional<BoxShadow> shadow;
};

// Builds a minimal labelled config for a family. The callback does nothing but belongs here: a
// button without one counts as disabled, as the state test further down checks. At most one of the
// destructive, constructive and assistant flags is set, so the tables do not test which of them
// wins.
VeskButtonConfig configFor(Family f, ButtonVariant v)
{
    VeskButtonConfig c;
    c.variant = v;
    c.label = QStringLiteral("Go");
    c.onPressed = [] {};
    c.isDestructive = f == Family::destructive;
    c.isConstructive = f == Family::constructive;
    c.isAi = f == Family::ai || f == Family::aiLight;
    c.aiSecondaryStyle = f == Family::aiLight;
    return c;
}

// Gives the suite its own name and inherits the palette reset, so tests on it begin with no
// palette active.
class ButtonColoursTest : public UiTest {};

} // namespace

TEST_F(ButtonColoursTest, FixedFamiliesOverEveryVariantAndState)
{
    using V = ButtonVariant;
    using F = Family;
    using St = State;
    const std::optional<BoxShadow> n;
    // A few rules run through the rows. Ghost buttons have neither fill, border nor shadow, and
    // when pressed they keep the hover colour. The two assistant families swap their rest and
    // hover colours: 0xFF4F5AC5 then 0xFF7380FF for ai, the reverse for aiLight. The filled
    // aiLight buttons have no shadow in any state, while its outlined ones do.
    const Row rows[] = {
        // Destructive (primary and secondary share a look).
        {F::destructive, V::primary, St::rest, 0xFFB7353A, 0xFFFEFEFE, kNone, n},
        {F::destructive, V::primary, St::hover, 0xFFE54248, 0xFFFEFEFE, kNone, S2},
        {F::destructive, V::secondary, St::pressed, 0xFFE54248, 0xFFFEFEFE, kNone, S3},
        {F::destructive, V::outlined, St::rest, 0, 0xFFB7353A, 0xFFB7353A, n},
        {F::destructive, V::outlined, St::hover, 0, 0xFFE54248, 0xFFE54248, S2},
        {F::destructive, V::outlined, St::pressed, 0xFF542325, 0xFFE54248, 0xFFE54248, S3},
        {F::destructive, V::ghost, St::rest, 0, 0xFFB7353A, kNone, n},
        {F::destructive, V::ghost, St::hover, 0, 0xFFE54248, kNone, n},
        {F::destructive, V::ghost, St::pressed, 0, 0xFFE54248, kNone, n},
        // Constructive.
        {F::constructive, V::secondary, St::rest, 0xFF30A763, 0xFFFEFEFE, kNone, n},
        {F::constructive, V::primary, St::hover, 0xFF2B9A5B, 0xFFFEFEFE, kNone, S2},
        {F::constructive, V::primary, St::pressed, 0xFF278C53, 0xFFFEFEFE, kNone, S3},
        {F::constructive, V::outlined, St::rest, 0, 0xFF30A763, 0xFF30A763, n},
        {F::constructive, V::outlined, St::hover, 0, 0xFF2B9A5B, 0xFF2B9A5B, S2},
        {F::constructive, V::outlined, St::pressed, 0xFF278C53, 0xFFFEFEFE, 0xFF278C53, S3},
        {F::constructive, V::ghost, St::rest, 0, 0xFF30A763, kNone, n},
        {F::constructive, V::ghost, St::hover, 0, 0xFF2B9A5B, kNone, n},
        {F::constructive, V::ghost, St::pressed, 0, 0xFF2B9A5B, kNone, n},
        // Assistant.
        {F::ai, V::primary, St::rest, 0xFF4F5AC5, 0xFFFEFEFE, kNone, n},
        {F::ai, V::primary, St::hover, 0xFF7380FF, 0xFFFEFEFE, kNone, S2},
        {F::ai, V::primary, St::pressed, 0xFF2B3068, 0xFFFEFEFE, kNone, S3},
        {F::ai, V::secondary, St::rest, 0xFF2B3068, 0xFFFEFEFE, kNone, n},
        {F::ai, V::secondary, St::hover, 0xFF2B3068, 0xFFFEFEFE, kNone, S2},
        {F::ai, V::secondary, St::pressed, 0xFF2B3068, 0xFFFEFEFE, kNone, S3},
        {F::ai, V::outlined, St::rest, 0, 0xFF4F5AC5, 0xFF4F5AC5, n},
        {F::ai, V::outlined, St::hover, 0, 0xFF7380FF, 0xFF7380FF, S2},
        {F::ai, V::outlined, St::pressed, 0, 0xFF2B3068, 0xFF2B3068, S3},
        {F::ai, V::ghost, St::rest, 0, 0xFF4F5AC5, kNone, n},
        {F::ai, V::ghost, St::hover, 0, 0xFF7380FF, kNone, n},
        {F::ai, V::ghost, St::pressed, 0, 0xFF7380FF, kNone, n},
        // Lighter assistant.
        {F::aiLight, V::primary, St::rest, 0xFF7380FF, 0xFFFEFEFE, kNone, n},
        {F::aiLight, V::secondary, St::hover, 0xFF4F5AC5, 0xFFFEFEFE, kNone, n},
        {F::aiLight, V::primary, St::pressed, 0xFF2B3068, 0xFFFEFEFE, kNone, n},
        {F::aiLight, V::outlined, St::rest, 0, 0xFF7380FF, 0xFF7380FF, n},
        {F::aiLight, V::outlined, St::hover, 0, 0xFF4F5AC5, 0xFF4F5AC5, S2},
        {F::aiLight, V::outlined, St::pressed, 0, 0xFF2B3068, 0xFF2B3068, S3},
        {F::aiLight, V::ghost, St::rest, 0, 0xFF7380FF, kNone, n},
        {F::aiLight, V::ghost, St::hover, 0, 0xFF4F5AC5, kNone, n},
        {F::aiLight, V::ghost, St::pressed, 0, 0xFF4F5AC5, kNone, n},
    };
    // The same literals are expected from both sets, so these families must not follow the
    // brightness. The ai primary button, for example, stays at 0xFF4F5AC5 in the light set,
    // although that set's assistantAccent is 0xFF909AFF.
    for (const AppColorsExt &set : {AppColorsExt::dark(), AppColorsExt::light()}) {
        int i = 0;
        for (const Row &r : rows) {
            // The row's state becomes two flags with at most one of them true. Both together are
            // covered in the next test.
            const ButtonColors c =
                resolveButtonColors(configFor(r.family, r.variant), set, r.state == State::hover, r.state == State::pressed);
            EXPECT_EQ(c.background, hex(r.background)) << "row " << i;
            EXPECT_EQ(c.foreground, hex(r.foreground)) << "row " << i;
            // The marker has to be tested before the comparison, or it would be taken for a nearly
            // black transparent colour.
            if (r.border == kNone) {
                EXPECT_FALSE(c.border.has_value()) << "row " << i;
            } else {
                EXPECT_EQ(c.border, hex(r.border)) << "row " << i;
            }
            if (r.shadow) {
                // Comparing with a one-element vector also checks that there is exactly one
                // shadow.
                EXPECT_EQ(c.shadows, std::vector<BoxShadow>{*r.shadow}) << "row " << i;
            } else {
                EXPECT_FALSE(c.shadows.has_value()) << "row " << i;
            }
            // Counts from 0 across the whole table, so "row 3" is the outlined destructive button
            // at rest.
            ++i;
        }
    }
}

TEST_F(ButtonColoursTest, FilledVariantsShareALookInTheFixedFamilies)
{
    // Destructive, constructive and the lighter assistant family draw
    // primary and secondary alike, in every state.
    const AppColorsExt t = AppColorsExt::dark();
    // Twelve comparisons of the whole result: three families times four flag pairs. ai is left out
    // because its filled variants differ at rest, 0xFF4F5AC5 for primary and 0xFF2B3068 for
    // secondary.
    for (Family f : {Family::destructive, Family::constructive, Family::aiLight})
        for (const auto &[hovered, pressed] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}})
            EXPECT_EQ(resolveButtonColors(configFor(f, ButtonVariant::primary), t, hovered, pressed),
                      resolveButtonColors(configFor(f, ButtonVariant::secondary), t, hovered, pressed))
                << int(f) << hovered << pressed;
    // Pressed wins over hovered.
    EXPECT_EQ(resolveButtonColors(configFor(Family::ai, ButtonVariant::primary), t, true, true).background,
              hex(0xFF2B3068));
}

TEST_F(ButtonColoursTest, NeutralFamilyReadsTheTokens)
{
    // No palette is activated, so the resolver has to work from colours stored in the set, such as
    // brand. The brandPrimary() getter would throw here.
    for (const AppColorsExt &t : {AppColorsExt::dark(), AppColorsExt::light()}) {
        const QColor clear(Qt::transparent);
        struct N {
            ButtonVariant v;
            State s;
            QColor bg, fg;
            std::optional<QColor> border;
            std::optional<BoxShadow> shadow;
        };
        // Expected values come from the token set itself, so changing a token's shade does not
        // break this test, but pointing a state at another token does. The secondary button gets a
        // border only when pressed, the outlined one has no shadow at rest, and the ghost button
        // changes nothing but its text colour.
        const N rows[] = {
            {ButtonVariant::primary, State::rest, t.brand, t.onBrand, {}, S1},
            {ButtonVariant::primary, State::hover, t.brandHover, t.onBrand, {}, S2},
            {ButtonVariant::primary, State::pressed, t.brandPressed, t.onBrand, {}, S2},
            {ButtonVariant::secondary, State::rest, t.surface1, t.textPrimary, {}, S1},
            {ButtonVariant::secondary, State::hover, t.surface3, t.textPrimary, {}, S2},
            {ButtonVariant::secondary, State::pressed, t.surface4, t.textPrimary, t.border, S2},
            {ButtonVariant::outlined, State::rest, clear, t.textPrimary, t.border, {}},
            {ButtonVariant::outlined, State::hover, t.surface2, t.textPrimary, t.border, S2},
            {ButtonVariant::outlined, State::pressed, t.surface3, t.textPrimary, t.border, S2},
            {ButtonVariant::ghost, State::rest, clear, t.textPrimary, {}, {}},
            {ButtonVariant::ghost, State::hover, clear, t.textStrong, {}, {}},
            {ButtonVariant::ghost, State::pressed, clear, t.textSecondary, {}, {}},
        };
        int i = 0;
        for (const N &r : rows) {
            const ButtonColors c = resolveButtonColors(configFor(Family::neutral, r.v), t, r.s == State::hover,
                                                       r.s == State::pressed);
            EXPECT_EQ(c.background, r.bg) << i;
            EXPECT_EQ(c.foreground, r.fg) << i;
            // Both sides are optionals, so a row with {} also requires that no border is set.
            EXPECT_EQ(c.border, r.border) << i;
            EXPECT_EQ(c.shadows.has_value(), r.shadow.has_value()) << i;
            // Presence was compared on the line before, but EXPECT does not stop the test. This
            // guard keeps a mismatch from dereferencing an empty optional.
            if (r.shadow && c.shadows) {
                EXPECT_EQ(c.shadows->front(), *r.shadow) << i;
            }
            ++i;
        }
    }
}

TEST_F(ButtonColoursTest, GradientOutlineOverridesFamiliesAndGivenColoursApplyAtRestOnly)
{
    const AppColorsExt t = AppColorsExt::dark();
    VeskButtonConfig c = configFor(Family::destructive, ButtonVariant::aiGradientOutlined);
    // Sets all three family flags at once; the neutral-looking results below show that the variant
    // is decided before any of them.
    c.isConstructive = c.isAi = true;
    const ButtonColors rest = resolveButtonColors(c, t, false, false);
    EXPECT_TRUE(rest.gradientOutline);
    EXPECT_EQ(rest.background, t.surface1);
    EXPECT_EQ(rest.foreground, t.textPrimary);
    const ButtonColors hover = resolveButtonColors(c, t, true, false);
    // The same colour deepens with the state: alpha 0x40 is 25 percent on hover and 0x80 about 50
    // percent when pressed.
    EXPECT_EQ(hover.background, hex(0x402B3068));
    EXPECT_EQ(hover.shadows->front().blur, 12);
    EXPECT_EQ(hover.shadows->front().spread, -1);
    // Passes both flags, as a real press under the pointer does, and expects the pressed look.
    const ButtonColors pressed = resolveButtonColors(c, t, true, true);
    EXPECT_EQ(pressed.background, hex(0x802B3068));
    EXPECT_EQ(pressed.shadows->front().color, hex(0xFF1B2EE8));

    VeskButtonConfig given = configFor(Family::neutral, ButtonVariant::secondary);
    // The given background replaces surface1 at rest but leaves the variant's shadow alone. On
    // hover the button returns to its usual surface3, so a caller cannot fix the colour for all
    // states this way.
    given.backgroundColor = hex(0xFF112233);
    EXPECT_EQ(resolveButtonColors(given, t, false, false).background, hex(0xFF112233));
    EXPECT_EQ(resolveButtonColors(given, t, false, false).shadows->front(), S1);
    EXPECT_EQ(resolveButtonColors(given, t, true, false).background, t.surface3);
}

TEST_F(ButtonColoursTest, ButtonStatesAndOpacity)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    // Declared before the button, so the clock and timers are destroyed after it.
    FakeClock clock;
    FakeTimerFactory timers(clock);
    int presses = 0;
    VeskButtonConfig c = configFor(Family::neutral, ButtonVariant::primary);
    // Counts through a reference, so every copy of the config that the button receives adds to the
    // same counter.
    c.onPressed = [&] { ++presses; };
    VeskButton button(c, nullptr, {clock, timers});
    button.show();
    EXPECT_EQ(button.paintOpacity(), 1.0);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    // Loading: spinner, no taps, no hover, half opacity.
    c.isLoading = true;
    // The count has to stay at 1 from here on, since no later config in this test leaves the
    // button clickable.
    button.setConfig(c);
    EXPECT_EQ(button.paintOpacity(), 0.5);
    ASSERT_NE(button.spinner(), nullptr);
    EXPECT_EQ(button.spinner()->spinnerSize(), ProgressSpinnerSize::xSmall);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The enter event is built by hand and delivered synchronously, so the result does not depend
    // on where the real pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.isHovered());
    EXPECT_EQ(presses, 1);

    // Disabled by flag or by a missing callback.
    c.isLoading = false;
    c.enabled = false;
    button.setConfig(c);
    // Disabling keeps the half opacity of the loading state, so the missing spinner is what tells
    // the two apart.
    EXPECT_EQ(button.spinner(), nullptr);
    EXPECT_EQ(button.paintOpacity(), 0.5);
    c.enabled = true;
    // enabled is true again here, which shows that a missing callback alone is enough to disable
    // the button.
    c.onPressed = nullptr;
    button.setConfig(c);
    EXPECT_EQ(button.paintOpacity(), 0.5);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST_F(ButtonColoursTest, IconChangeCrossFades)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    VeskButtonConfig c;
    c.icon = QStringLiteral("assets/icons/icon_play.svg");
    c.onPressed = [] {};
    VeskButton button(c, nullptr, {clock, timers});
    c.icon = QStringLiteral("assets/icons/icon_pause.svg");
    button.setConfig(c);
    EXPECT_FALSE(button.isSwitchingIcon()); // only with animateIconChanges
    c.animateIconChanges = true;
    // Switches the animation on without touching the icon, so that the next setConfig differs in
    // the icon alone and is the one that starts the fade.
    button.setConfig(c);
    c.icon = QStringLiteral("assets/icons/icon_play.svg");
    button.setConfig(c);
    EXPECT_TRUE(button.isSwitchingIcon());
    // The fade is still running after 150 ms and over after 210 ms in total, so its length may
    // change within that window without failing the test.
    timers.advance(150ms);
    EXPECT_TRUE(button.isSwitchingIcon());
    timers.advance(60ms);
    EXPECT_FALSE(button.isSwitchingIcon());
}

TEST_F(ButtonColoursTest, ButtonGeometry)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    // Starts from a default config with a callback and lets the caller's lambda change only the
    // fields under test. Everything else stays at its default.
    auto make = [](auto edit) {
        VeskButtonConfig c;
        c.onPressed = [] {};
        edit(c);
        return std::make_unique<VeskButton>(c);
    };
    const QString plus = QStringLiteral("assets/icons/icon_plus.svg");
    // Without a label the button is a square: 24 for small and 36 for medium. keepIconOnlyHeight
    // raises small to 32, the height of the labelled small button below, so that both line up in a
    // row.
    EXPECT_EQ(make([&](auto &c) { c.icon = plus; c.size = ButtonSize::small; })->sizeHint(), QSize(24, 24));
    EXPECT_EQ(make([&](auto &c) { c.icon = plus; c.size = ButtonSize::small; c.keepIconOnlyHeight = true; })->sizeHint(),
              QSize(32, 32));
    EXPECT_EQ(make([&](auto &c) { c.icon = plus; c.size = ButtonSize::medium; })->sizeHint(), QSize(36, 36));
    // compact wins over the size: even a large icon-only button shrinks to 24.
    EXPECT_EQ(make([&](auto &c) { c.icon = plus; c.size = ButtonSize::large; c.compact = true; })->sizeHint(),
              QSize(24, 24));

    // A ghost button with only a label is boxed and gets side padding. Adding an icon, as in the
    // next case, takes away both the box and the padding.
    auto chip = make([](auto &c) { c.label = QStringLiteral("Cancel"); c.variant = ButtonVariant::ghost; c.size = ButtonSize::small; });
    EXPECT_TRUE(chip->isBoxed());
    EXPECT_EQ(chip->horizontalPadding(), (std::pair<double, double>{16, 16}));
    EXPECT_EQ(chip->sizeHint().height(), 32);

    auto row = make([&](auto &c) { c.label = QStringLiteral("Add"); c.icon = plus; c.variant = ButtonVariant::ghost; });
    EXPECT_FALSE(row->isBoxed());
    EXPECT_EQ(row->horizontalPadding(), (std::pair<double, double>{0, 0}));

    auto wide = make([&](auto &c) { c.label = QStringLiteral("Import"); c.icon = plus; c.fullWidth = true; });
    EXPECT_EQ(wide->gap(), 4);
    // With an icon beside the label the two sides are padded differently, 24 and 30. The extra
    // parentheses keep the comma in the template arguments from splitting the macro call.
    EXPECT_EQ(wide->horizontalPadding(), (std::pair<double, double>{24, 30}));
    auto compact = make([&](auto &c) { c.label = QStringLiteral("Go"); c.compact = true; c.size = ButtonSize::large; });
    EXPECT_EQ(compact->horizontalPadding(), (std::pair<double, double>{16, 16}));
    EXPECT_EQ(compact->iconSize(), 16);
}

// A button given new labels and sizes measures as a new button would, also
// when it comes back to a label it had before.
TEST_F(ButtonColoursTest, ButtonSizeFollowsItsLabelAcrossChanges)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    // Takes an optional label, because a button without one is measured along a different path.
    const auto config = [](std::optional<QString> label, ButtonSize size) {
        VeskButtonConfig c;
        c.onPressed = [] {};
        c.label = std::move(label);
        c.size = size;
        return c;
    };
    // Each step changes something the measured size may depend on: the label, then the size, then
    // the presence of a label. The last step returns to the first config, where a size remembered
    // from an earlier step would show.
    const std::vector<std::pair<const char *, VeskButtonConfig>> steps = {
        {"first", config(QStringLiteral("Next"), ButtonSize::medium)},
        {"longer label", config(QStringLiteral("Skip the whole tour"), ButtonSize::medium)},
        {"larger size", config(QStringLiteral("Skip the whole tour"), ButtonSize::large)},
        {"no label", config(std::nullopt, ButtonSize::large)},
        {"first label again", config(QStringLiteral("Next"), ButtonSize::medium)},
    };
    VeskButton reused(steps.front().second);
    for (const auto &[name, c] : steps) {
        // The first pass sets the config the button already has, which must not disturb its size
        // either.
        reused.setConfig(c);
        // A new button has no earlier state, so its size serves as the reference.
        const VeskButton fresh(c);
        EXPECT_EQ(reused.sizeHint(), fresh.sizeHint()) << name;
        // The second call catches a size that is right when first computed but wrong when it is
        // returned again.
        EXPECT_EQ(reused.sizeHint(), fresh.sizeHint()) << name << ", asked again";
    }
    // Makes sure the labels really lead to different widths. Otherwise the comparisons above would
    // also pass if the label were ignored.
    EXPECT_GT(VeskButton(steps[1].second).sizeHint().width(), VeskButton(steps[0].second).sizeHint().width());
}

TEST_F(ButtonColoursTest, TooltipWaitsAndCarriesTheShortcut)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QWidget window;
    window.resize(400, 300);
    VeskButtonConfig c;
    c.label = QStringLiteral("Undo");
    c.onPressed = [] {};
    c.tooltip = QStringLiteral("Undo");
    // The flags are Ctrl and then Shift. The key is given in lower case on purpose, since the
    // displayed text is expected in upper case.
    c.shortcut = VeskShortcut{QStringLiteral("z"), true, false};
    c.tooltipMaxWidth = 40; // ignored with a shortcut
    // The window is the parent and deletes the button. It was declared after the clock and timers,
    // so it goes first.
    auto *button = new VeskButton(c, &window, {clock, timers});
    button->move(100, 100);
    window.show();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(button, &enter);
    // The delay is exactly 250 ms: nothing at 249, and the bubble one millisecond later.
    timers.advance(249ms);
    EXPECT_FALSE(button->tooltip()->isShowing());
    timers.advance(1ms);
    // Stops the test if the bubble is missing, because the next lines read its content.
    ASSERT_TRUE(button->tooltip()->isShowing());
    EXPECT_EQ(button->tooltip()->bubble()->content().shortcut->display(), QStringLiteral("Ctrl+Z"));
    EXPECT_FALSE(button->tooltip()->bubble()->content().maxWidth.has_value());
    // Below the button by preference.
    EXPECT_GT(button->tooltip()->bubble()->geometry().center().y(), button->geometry().bottom());
    // Leaving hides the tooltip at once; no time is advanced before the check.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->tooltip()->isShowing());
}

// Uses no fixture, since formatting a shortcut needs neither a palette nor a widget.
TEST(VeskShortcutTest, DisplayTexts)
{
    struct Case {
        VeskShortcut s;
        const char *text;
    };
    // Ctrl comes before Shift, single letters are shown in upper case, and named keys and arrows
    // pass through unchanged.
    const Case cases[] = {
        {{"Z", true, false}, "Ctrl+Z"},     {{"Z", true, true}, "Ctrl+Shift+Z"}, {{"N", true, true}, "Ctrl+Shift+N"},
        {{"Space", false, false}, "Space"}, {{"←", false, true}, "Shift+←"},     {{"→", true, false}, "Ctrl+→"},
        {{"s", true, false}, "Ctrl+S"},     {{"Space", false, true}, "Shift+Space"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.s.display(), QString::fromUtf8(c.text));
    // A tooltip names a shortcut exactly as the menu bar does.
    EXPECT_EQ((VeskShortcut{"O", true, false}.display()),
              QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText));
    // A lower-case key has to match the menu text too. The inner parentheses are needed because
    // the preprocessor would otherwise split the braced arguments at their commas.
    EXPECT_EQ((VeskShortcut{"n", true, true}.display()),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText));
}

TEST_F(ButtonColoursTest, IconButtons)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    const AppColorsExt t = AppColorsExt::dark();
    int presses = 0;
    VeskIconButtonConfig c;
    c.icon = QStringLiteral("assets/icons/icon_plus.svg");
    c.size = VeskIconButtonSize::medium;
    c.onPressed = [&] { ++presses; };
    // Gives the button the colour it sits on, from which it works out its hover and pressed fills.
    c.hoverBaseColor = t.surface1;
    VeskIconButton b(c, nullptr, {clock, timers});
    b.show();
    EXPECT_EQ(b.size(), QSize(36, 36));
    // No token set is passed to the widget, and the colours are compared with those of the dark
    // one.
    EXPECT_EQ(b.glyphColor(), t.iconSecondary);
    EXPECT_FALSE(b.fillColor().has_value()); // the base is never painted at rest
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&b, &enter);
    // Hover is one step up the surface ladder from the base surface1, and pressing adds another:
    // surface2, then surface3.
    EXPECT_EQ(b.fillColor(), t.surface2);
    EXPECT_EQ(b.glyphColor(), t.iconPrimary);
    QTest::mousePress(&b, Qt::LeftButton);
    // Checked between press and release, because the pressed fill lasts only while the button is
    // held down.
    EXPECT_EQ(b.fillColor(), t.surface3);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    c.isLoading = true;
    b.setConfig(c);
    ASSERT_NE(b.spinner(), nullptr);
    EXPECT_EQ(b.spinner()->spinnerSize(), ProgressSpinnerSize::xSmall);
    // Loading puts the glyph in the disabled colour although a callback is still set.
    EXPECT_EQ(b.glyphColor(), t.iconDisabled);

    // A drag handle: grab cursor and hover fill, but a tap does nothing.
    VeskIconButtonConfig handle;
    handle.icon = QStringLiteral("assets/icons/icon_drag_gripper.svg");
    // Unlike a button that merely lacks a callback, a drag handle still reacts to hover. With no
    // hoverBaseColor given, its fill is surface3.
    handle.isDragHandle = true;
    handle.tooltip = QString();
    VeskIconButton h(handle, nullptr, {clock, timers});
    h.show();
    EXPECT_EQ(h.cursor().shape(), Qt::OpenHandCursor);
    QCoreApplication::sendEvent(&h, &enter);
    EXPECT_EQ(h.fillColor(), t.surface3);
    QTest::mouseClick(&h, Qt::LeftButton);
    // Goes past the 250 ms tooltip delay, so the bubble had time to appear if the empty text
    // counted as a tooltip.
    timers.advance(300ms);
    EXPECT_FALSE(h.tooltip()->isShowing()); // an empty tooltip shows nothing

    // This button is never shown: its size hint and colours can be read without that.
    TitlebarIconButton off({QStringLiteral("assets/icons/icon_search.svg"), QStringLiteral("Search"), {}, nullptr,
                            false, TitlebarIconButtonSize::compact},
                           nullptr, {clock, timers});
    EXPECT_EQ(off.sizeHint(), QSize(28, 28));
    EXPECT_EQ(off.glyphColor(), t.iconDisabled);
    EXPECT_FALSE(off.fillColor().has_value());
}
