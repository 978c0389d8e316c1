/*
 * Checks the theme layer from its tokens up to live widgets. The early tests pin text styles, the
 * text theme and the data built for the dark and light themes. The later ones attach a widget tree
 * to a ThemeManager, change brightness or palette, and check three results: the change signal, the
 * event sent to views, and the colours a widget resolves through its attached ancestor. The active
 * palette and the default manager are shared by the whole process, so tests that set them affect
 * what later lookups see. Animated cases run on a fake clock and move only when the test advances
 * it.
 */
#include "ui_test_util.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_theme.h"

#include "fake_clock.h"

#include <QFontInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWidget>

#include <memory>

using namespace corvane::ui;

using ThemeTest = UiTest;

TEST_F(ThemeTest, TypeScale)
{
    const struct {
        const char *name;
        TextStyle style;
        double size;
        int weight;
        double height;
        bool lighterAxis;
    } rows[] = {
        {"bodyRegularXS", AppTextStyles::bodyRegularXS(), 10, 400, 1.3, true},
        {"bodyRegularS", AppTextStyles::bodyRegularS(), 12, 400, 1.35, true},
        {"bodyRegularM", AppTextStyles::bodyRegularM(), 14, 400, 1.4, true},
        {"bodyMediumXS", AppTextStyles::bodyMediumXS(), 10, 500, 1.3, false},
        {"bodyMediumS", AppTextStyles::bodyMediumS(), 12, 500, 1.35, false},
        {"bodyMediumM", AppTextStyles::bodyMediumM(), 14, 500, 1.4, false},
        {"bodySemiBoldXS", AppTextStyles::bodySemiBoldXS(), 10, 600, 1.3, false},
        {"bodySemiBoldS", AppTextStyles::bodySemiBoldS(), 12, 600, 1.35, false},
        {"bodySemiBoldM", AppTextStyles::bodySemiBoldM(), 14, 600, 1.4, false},
        {"headerS", AppTextStyles::headerS(), 16, 500, 1.4, false},
        {"headerM", AppTextStyles::headerM(), 18, 500, 1.35, false},
        {"headerL", AppTextStyles::headerL(), 20, 500, 1.3, false},
        {"headerXL", AppTextStyles::headerXL(), 24, 500, 1.25, false},
        {"transcriptM", AppTextStyles::transcriptM(), 16, 400, 1.8, true},
        {"transcriptL", AppTextStyles::transcriptL(), 18, 400, 1.85, true},
    };
    // The variable weight axis goes with weight 400: those rows carry 365 and the heavier ones
    // leave it unset, so it is dereferenced only behind the flag. Height is a multiple of the
    // size, so bodyRegularS gives 12 * 1.35 = 16.2 pixels.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.style.family, systemUiFontFamily());
        EXPECT_EQ(r.style.size, r.size);
        EXPECT_EQ(r.style.weight, r.weight);
        EXPECT_DOUBLE_EQ(*r.style.height, r.height);
        EXPECT_EQ(r.style.wghtAxis.has_value(), r.lighterAxis);
        if (r.lighterAxis) {
            EXPECT_EQ(*r.style.wghtAxis, 365);
        }
        EXPECT_FALSE(r.style.color.has_value());
        EXPECT_NEAR(r.style.lineHeightPx(), r.size * r.height, 1e-9);
    }
    EXPECT_EQ(AppTextStyles::bodyRegularS(hex(0xFF123456)).color, hex(0xFF123456));
    // Only the normal transcript size pins letter spacing and even leading.
    EXPECT_EQ(AppTextStyles::transcriptM().letterSpacing, 0.0);
    // These fields are optional, and an explicit value differs from an unset one: an empty
    // optional would not compare equal to 0.0 or true.
    EXPECT_EQ(AppTextStyles::transcriptM().evenLeading, true);
    EXPECT_FALSE(AppTextStyles::transcriptL().letterSpacing.has_value());
    EXPECT_FALSE(AppTextStyles::transcriptL().evenLeading.has_value());
}

TEST_F(ThemeTest, SystemFontStandInIsInstalled)
{
    // QFont only repeats what was requested, while QFontInfo reports the font Qt actually matched.
    // The family is therefore read through QFontInfo, which would reveal a silent substitution.
    const QFont f = AppTextStyles::bodyMediumM().font();
    EXPECT_EQ(QFontInfo(f).family(), "Inter");
    EXPECT_EQ(f.pixelSize(), 14);
    EXPECT_EQ(f.weight(), QFont::Medium);
}

// The warm-up takes one style per turn of the event loop: what is posted
// meanwhile runs between its steps, not after all of them, and the warm-up is
// gone once it has been through its styles.
TEST_F(ThemeTest, TextStyleWarmUpGivesWayToPostedWorkAndGoesWhenDone)
{
    // The warm-up shows itself only as one extra direct child of the application object, so
    // counting those children tells whether it is still alive.
    const auto helpers = [] { return qApp->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(); };
    const qsizetype before = helpers();
    warmUpTextStyles({AppTextStyles::bodyRegularS(), AppTextStyles::bodyMediumS(), AppTextStyles::headerS()});
    EXPECT_EQ(helpers(), before + 1);

    // Starts at -1, which can't equal before + 1, so a posted call that never runs fails the check
    // too.
    qsizetype whilePosted = -1;
    QMetaObject::invokeMethod(qApp, [&] { whilePosted = helpers(); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(whilePosted, before + 1) << "the posted call waited for the whole warm-up";

    // processEvents() does not carry out deferred deletes by itself, so they are sent explicitly
    // or the finished helper would stay in the count. Three styles need far fewer than 20 turns;
    // the limit makes a stuck warm-up fail instead of hanging the test.
    for (int turn = 0; turn < 20 && helpers() > before; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(helpers(), before);
}

TEST_F(ThemeTest, TextThemeScaleAndColours)
{
    const TextTheme t = AppTypography::systemTextTheme();
    const struct {
        const TextStyle *s;
        double size;
        int weight;
        double height;
    } rows[] = {
        {&t.displayLarge, 57, 400, 1.12}, {&t.displayMedium, 45, 400, 1.16}, {&t.displaySmall, 36, 400, 1.22},
        {&t.headlineLarge, 32, 400, 1.25}, {&t.headlineMedium, 28, 400, 1.29}, {&t.headlineSmall, 24, 400, 1.33},
        {&t.titleLarge, 22, 400, 1.27}, {&t.titleMedium, 16, 500, 1.5}, {&t.titleSmall, 14, 500, 1.43},
        {&t.bodyLarge, 16, 400, 1.5}, {&t.bodyMedium, 14, 400, 1.43}, {&t.bodySmall, 12, 400, 1.33},
        {&t.labelLarge, 14, 500, 1.43}, {&t.labelMedium, 12, 500, 1.33}, {&t.labelSmall, 11, 500, 1.45},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.s->size, r.size);
        EXPECT_EQ(r.s->weight, r.weight);
        EXPECT_DOUBLE_EQ(*r.s->height, r.height);
        EXPECT_EQ(r.s->letterSpacing, 0.0);
        EXPECT_FALSE(r.s->inherit);
        EXPECT_EQ(r.s->evenLeading, true);
    }

    // Two clearly different colours show which role each style reads: titleLarge and bodyLarge
    // take onSurface, while bodySmall and the smaller labels take onSurfaceVariant.
    ColorScheme scheme;
    scheme.onSurface = hex(0xFF111111);
    scheme.onSurfaceVariant = hex(0xFF222222);
    const TextTheme c = AppTypography::createTextTheme(scheme);
    EXPECT_EQ(c.titleLarge.color, hex(0xFF111111));
    EXPECT_EQ(c.bodyLarge.color, hex(0xFF111111));
    EXPECT_EQ(c.bodySmall.color, hex(0xFF222222));
    EXPECT_EQ(c.labelMedium.color, hex(0xFF222222));
    EXPECT_EQ(c.labelSmall.color, hex(0xFF222222));
    EXPECT_EQ(c.bodyMedium.wghtAxis, 365.0);
    EXPECT_FALSE(c.labelLarge.wghtAxis.has_value());
    // The variant colour is optional, and without it labelSmall falls back to onSurface instead of
    // having no colour.
    scheme.onSurfaceVariant.reset();
    EXPECT_EQ(AppTypography::createTextTheme(scheme).labelSmall.color, hex(0xFF111111));
}

TEST_F(ThemeTest, ThemesFromTokenSets)
{
    // Has to come before the themes are built: darkTheme() and lightTheme() take no palette
    // argument, so the brand can only reach them through the active palette.
    BrandThemePalette::activate(BrandThemePalette::orange());
    const AppThemeData dark = AppTheme::darkTheme(), light = AppTheme::lightTheme();
    // Fixed values here are common to both brightnesses. Surface, scaffold, icon and selection
    // colours are compared with the theme's own tokens, so they may differ between the two.
    for (const AppThemeData *t : {&dark, &light}) {
        EXPECT_EQ(t->colorScheme.primary, hex(0xFFF08830));
        EXPECT_EQ(t->colorScheme.onPrimary, hex(0xFFFEFEFE));
        EXPECT_EQ(t->colorScheme.secondary, hex(0xFF03DAC6));
        EXPECT_EQ(t->colorScheme.error, hex(0xFFB7353A));
        EXPECT_EQ(t->colorScheme.surface, t->colors.surface2);
        EXPECT_EQ(t->scaffoldBackground, t->colors.surface0);
        EXPECT_EQ(t->card.radius, 16);
        EXPECT_EQ(t->icon.size, 24);
        EXPECT_EQ(t->icon.color, t->colors.textSecondary);
        EXPECT_EQ(t->scrollbarThickness, 4);
        EXPECT_EQ(t->tooltip.waitDuration, std::chrono::milliseconds(250));
        EXPECT_EQ(t->tooltip.padding, QMarginsF(16, 8, 16, 8));
        EXPECT_EQ(t->textSelection.selectionColor, t->colors.brandSelection);
    }
    EXPECT_EQ(light.chip.background, hex(0xFFF0F0F0));
    EXPECT_EQ(light.colorScheme.surfaceContainerHighest, hex(0xFFF0F0F0));
    EXPECT_EQ(dark.chip.background, hex(0xFF424246));
    EXPECT_EQ(dark.colorScheme.surfaceContainerHighest, hex(0xFF424246));
    EXPECT_EQ(dark.colorScheme.background, hex(0xFF121212));
    EXPECT_EQ(light.colorScheme.onBackground, hex(0xFF000000));

    const struct {
        const AppThemeData *t;
        quint32 fill, border, text;
    } tooltips[] = {{&dark, 0xFF1F1F1F, 0xFF303030, 0xFFE8E8EC}, {&light, 0xFFF4F4F4, 0xFFD4D4D8, 0xFF121212}};
    for (const auto &r : tooltips) {
        const BoxDecoration &d = r.t->tooltip.decoration;
        EXPECT_EQ(d.fill, hex(r.fill));
        EXPECT_EQ(d.borderColor, hex(r.border));
        EXPECT_EQ(d.borderWidth, 1);
        EXPECT_EQ(d.radius, 12);
        // An assertion rather than an expectation, because the next line indexes the first shadow
        // and would read past the end of an empty list.
        ASSERT_EQ(d.shadows.size(), 1u);
        EXPECT_EQ(d.shadows[0], (BoxShadow{hex(0x590A0D12), QPointF(0, 4), 20, 0}));
        EXPECT_EQ(r.t->tooltip.textStyle.color, hex(r.text));
        EXPECT_EQ(r.t->tooltip.textStyle.size, 12);
    }
    // The second argument replaces the default tooltip fill, which is 0xFF1F1F1F in the dark
    // theme.
    EXPECT_EQ(AppTheme::tooltipDecoration(dark.colors, dark.colors.surface3).fill, hex(0xFF272727));
}

TEST_F(ThemeTest, ManagerNotifiesOncePerChangeAndRecoloursStockWidgets)
{
    ThemeManager manager(Brightness::dark, BrandThemePalette::blue());
    QWidget root;
    auto *edit = new QLineEdit(&root);
    // Only the root is attached. The line edit is reached as its descendant, both for the stock
    // palette and for the colour lookup.
    manager.attach(&root);
    EXPECT_EQ(edit->palette().color(QPalette::Base), hex(0xFF181818));
    EXPECT_EQ(AppColorsContext::colors(edit).surface0, hex(0xFF121212));

    // Created after the attach, so it counts only the changes made below.
    QSignalSpy spy(&manager, &ThemeManager::themeChanged);
    manager.setBrightness(Brightness::dark); // no change
    EXPECT_EQ(spy.count(), 0);
    manager.setBrightness(Brightness::light);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(edit->palette().color(QPalette::Base), hex(0xFFF9F9F9));
    EXPECT_EQ(AppColorsContext::colors(edit).brightness, Brightness::light);

    manager.setPalette(BrandThemePalette::green());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(BrandThemePalette::active().name, "green");
    EXPECT_EQ(AppColorsContext::colors(edit).brand, hex(0xFF30A763));
    // Setting a palette equal to the current one is no change, so the count stays at 2.
    manager.setPalette(BrandThemePalette::green());
    EXPECT_EQ(spy.count(), 2);

    // Brightness and palette change together and still give one signal, taking the count from 2 to
    // 3; two separate setters would give two.
    manager.setTheme(Brightness::dark, BrandThemePalette::red());
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.last().at(0).value<AppThemeData>().colors.brand, hex(0xFFE54248));

    // Widgets outside any attached tree use the default manager, else dark.
    QWidget loose;
    EXPECT_EQ(AppColorsContext::colors(&loose).brightness, Brightness::dark);
    ThemeManager fallback(Brightness::light);
    ThemeManager::setDefaultManager(&fallback);
    EXPECT_EQ(AppColorsContext::colors(&loose).brightness, Brightness::light);
    // Cleared before fallback goes out of scope, or the process-wide default would point at a
    // destroyed manager in later tests.
    ThemeManager::setDefaultManager(nullptr);
}

// A root that is detached or deleted no longer colours anything: not its
// former children, nor a widget made afterwards (often at the deleted root's
// address).
TEST_F(ThemeTest, ADetachedOrDeletedRootNoLongerColoursItsWidgets)
{
    // A light manager makes the outcome readable: with no default manager, a widget that no longer
    // belongs to it resolves to dark.
    ThemeManager light(Brightness::light);
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "detached");
        auto *root = new QWidget;
        auto *inner = new QWidget(root);
        light.attach(root);
        EXPECT_EQ(AppColorsContext::colors(inner).brightness, Brightness::light);
        if (deleted) {
            delete root;
            // Each widget is freed before the next is made, which gives the allocator several
            // chances to hand out the deleted root's address. A manager that still remembered that
            // address would answer light.
            for (int i = 0; i < 4; ++i) {
                const std::unique_ptr<QWidget> later(new QWidget);
                EXPECT_EQ(AppColorsContext::colors(later.get()).brightness, Brightness::dark);
            }
        } else {
            light.detach(root);
            // The widget is still a child of root here, so the dark answer comes from the detach
            // and not from a changed parent.
            EXPECT_EQ(AppColorsContext::colors(inner).brightness, Brightness::dark);
            delete root;
        }
    }
}

namespace {
// A view that counts the theme changes it is told about and takes the
// colours it reads then, as views that set a palette do.
class CountingView : public QWidget {
public:
    using QWidget::QWidget;
    int changes = 0;
    Brightness last = Brightness::dark;
    // Keeps the colour resolved while the event was being handled, which is what a view that sets
    // its palette once would be left with. It stays invalid until the first event.
    QColor taken;

protected:
    bool event(QEvent *e) override
    {
        // The type is compared before the cast because static_cast makes no check of its own. The
        // event is consumed here and does not go on to QWidget.
        if (e->type() == ThemeChangeEvent::type()) {
            ++changes;
            last = static_cast<ThemeChangeEvent *>(e)->brightness();
            taken = AppColorsContext::colors(this).textPrimary;
            return true;
        }
        return QWidget::event(e);
    }
};
} // namespace

TEST_F(ThemeTest, ListeningViewIsToldOncePerChange)
{
    corvane::testing::FakeClock clock;
    // Clock and timers are declared before the managers that use them, so they are destroyed after
    // them.
    corvane::testing::FakeTimerFactory timers(clock);
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "instant");
        ThemeManager manager(Brightness::dark);
        if (animated)
            manager.enableAnimation(clock, timers);
        QWidget root;
        auto *inner = new QWidget(&root);
        // Sits two levels below the attached root, so the event has to travel down the tree and
        // not just to direct children.
        auto *view = new CountingView(inner);
        manager.attach(&root);

        manager.setBrightness(Brightness::light);
        // Longer than the 200 ms the blend takes in the next test, so any extra event sent during
        // or after it would show in the count. The instant run follows the same steps.
        timers.advance(std::chrono::milliseconds(300));
        EXPECT_EQ(view->changes, 1);
        EXPECT_EQ(view->last, Brightness::light);
        EXPECT_EQ(view->taken, manager.theme().colors.textPrimary); // the new theme's, not the blend's start
        manager.setBrightness(Brightness::light);
        EXPECT_EQ(view->changes, 1);
        manager.setPalette(BrandThemePalette::pink());
        timers.advance(std::chrono::milliseconds(300));
        EXPECT_EQ(view->changes, 2);
        manager.setTheme(Brightness::dark, BrandThemePalette::cyan());
        timers.advance(std::chrono::milliseconds(300));
        EXPECT_EQ(view->changes, 3);
        EXPECT_EQ(view->last, Brightness::dark);
    }
}

TEST_F(ThemeTest, AnimatedSwitchBlendsColoursButNotifiesOnce)
{
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers(clock);
    ThemeManager manager(Brightness::dark);
    manager.enableAnimation(clock, timers);
    QWidget root;
    manager.attach(&root);
    QSignalSpy spy(&manager, &ThemeManager::themeChanged);

    manager.setBrightness(Brightness::light);
    EXPECT_EQ(spy.count(), 1);
    // Two views of the state part ways during a blend: theme() is already the target, while
    // colors() is what is painted now and still starts at the old value.
    EXPECT_EQ(manager.theme().colors.surface0, hex(0xFFFEFEFE)); // the new theme at once
    EXPECT_EQ(manager.colors().surface0, hex(0xFF121212));       // painting starts from the old colours
    timers.advance(std::chrono::milliseconds(100));
    // One channel is enough, as both ends are grey: red runs from 0x12 to 0xFE. Only a value
    // strictly between them is required, so the test does not depend on the shape of the easing.
    const int mid = manager.colors().surface0.red();
    EXPECT_GT(mid, 0x12);
    EXPECT_LT(mid, 0xFE);
    EXPECT_EQ(root.palette().color(QPalette::Window).red(), mid);
    timers.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.isAnimating());
    // The blend must land exactly on the target colours, with no rounding left over, and the
    // signal count must still be the one from the start.
    EXPECT_EQ(manager.colors(), manager.theme().colors);
    EXPECT_EQ(spy.count(), 1);
}
