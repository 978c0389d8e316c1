// Breath control against the real scan (progress, finalizing, cancel, retry,
// the navigator over the twelve breaths of the recording), its rules without
// a session, the transcript's breath tag, and the review toolbar's enable
// rules with a real treatment.

#include "app/state/recording/breath_control.h"
#include "app/views/editor/panels/breath_controls.h"
#include "app/views/editor/panels/effects_panel.h"
#include "app/views/editor/panels/effects_section_header.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "panels_fixture.h"
#include "app/state/recording/session_breaths.h"

#include <QGraphicsOpacityEffect>

#include <limits>
#include <memory>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The defaults describe a breath on which everything is allowed, so a test changes only the
// property it is about. The unit id is ten times the state index, for example 30 for index 3,
// which keeps the two apart if they are mixed up.
BreathOccurrence makeBreath(const char *id, uint64_t stateIndex, float db = -24, uint64_t ms = 180)
{
    BreathOccurrence b;
    b.breath.breathId = id;
    b.breath.stateIndex = stateIndex;
    b.breath.unitId = stateIndex * 10;
    b.breath.gainDb = db;
    b.breath.durationMs = ms;
    b.breath.treatment = "untreated";
    b.breath.canLower = b.breath.canShorten = b.breath.flag16 = true;
    b.classification = QStringLiteral("likely");
    return b;
}

template<typename T>
T *child(QWidget *in, const char *name)
{
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. A missing
    // child is reported by name and comes back as null.
    T *found = in->findChild<T *>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString shown(QWidget *in, const char *name)
{
    // A hidden text and an empty one both give an empty string, so comparing with QString() means
    // that the user sees nothing there.
    auto *text = child<ui::KitText>(in, name);
    return text && text->isVisible() ? text->text() : QString();
}

TEST(BreathReviewRulesTest, LoudnessLengthTreatmentAndReasonsDecideEachItem)
{
    struct Case {
        const char *name;
        // Changes the default breath for this case. Each row starts from a new breath, so rows do
        // not affect one another.
        std::function<void(BreathOccurrence &)> set;
        bool reduce, shorten, reset, keep;
        QString reduceTip, shortenTip;
    };
    const QString lower = "Lower this breath by 6 dB", shorten = "Shorten this breath by up to 100 ms";
    // Both limits are exclusive: -30 dB can no longer be lowered but -29.9 can, and 80 ms can no
    // longer be shortened but 81 can. Reset needs a treatment other than "untreated" or
    // "original", and Keep is off only for a breath already kept. A disabled item swaps its hint
    // for the reason, with a general sentence when the breath gives none.
    const Case cases[] = {
        {"plain", [](auto &) {}, true, true, false, true, lower, shorten},
        {"at -30 dB", [](auto &b) { b.breath.gainDb = -30; }, false, true, false, true,
         "This breath is at the minimum volume", shorten},
        {"just above -30 dB", [](auto &b) { b.breath.gainDb = -29.9f; }, true, true, false, true, lower, shorten},
        {"80 ms", [](auto &b) { b.breath.durationMs = 80; }, true, false, false, true, lower,
         "This breath cannot be shortened further"},
        {"81 ms", [](auto &b) { b.breath.durationMs = 81; }, true, true, false, true, lower, shorten},
        {"reasons",
         [](auto &b) {
             // Both permissions are withdrawn while loudness and length stay within their limits,
             // so the texts can only come from the breath's own reasons.
             b.breath.canLower = b.breath.canShorten = false;
             b.breath.lowerUnavailableReason = "Under a word";
             b.breath.shortenUnavailableReason = "Too close to speech";
         },
         false, false, false, true, "Under a word", "Too close to speech"},
        {"no reasons", [](auto &b) { b.breath.canLower = false; }, false, true, false, true,
         "Volume reduction is unavailable", shorten},
        {"reduced", [](auto &b) { b.breath.treatment = "reduce"; }, true, true, true, true, lower, shorten},
        {"kept", [](auto &b) { b.breath.treatment = "keep"; }, true, true, true, false, lower, shorten},
        {"original", [](auto &b) { b.breath.treatment = "original"; }, true, true, false, true, lower, shorten},
    };
    for (const Case &c : cases) {
        BreathOccurrence b = makeBreath("b", 1);
        c.set(b);
        const BreathReviewRules rules = breathReviewRules(b, true);
        EXPECT_TRUE(rules.preview.enabled) << c.name;
        // Compares the tip together with the enabled state, so the right state with the wrong
        // explanation fails too.
        EXPECT_EQ(rules.reduce, (BreathReviewItemRule{c.reduce, c.reduceTip})) << c.name;
        EXPECT_EQ(rules.reduceLength, (BreathReviewItemRule{c.shorten, c.shortenTip})) << c.name;
        EXPECT_EQ(rules.reset.enabled, c.reset) << c.name;
        EXPECT_EQ(rules.keep.enabled, c.keep) << c.name;
        // The second argument switches off all five items, whatever the breath would allow.
        const BreathReviewRules idle = breathReviewRules(b, false);
        EXPECT_FALSE(idle.preview.enabled || idle.reduce.enabled || idle.reduceLength.enabled || idle.reset.enabled
                     || idle.keep.enabled)
            << c.name;
    }
    // Whole decibels are written without a decimal and fractions keep theirs, which is why both
    // forms are checked.
    EXPECT_EQ(breathReadout(makeBreath("b", 1, -24, 180)), "-24 dB · 180 ms");
    EXPECT_EQ(breathReadout(makeBreath("b", 1, -23.5f, 96)), "-23.5 dB · 96 ms");
}

TEST(BreathMarkerTest, TheTagReadsItsClassificationAndTreatment)
{
    struct Case {
        const char *classification, *treatment, *label;
    };
    // The classification supplies the first half of the name and the treatment the second. "other"
    // stands for a value that is neither of the two known ones and reads as unavailable.
    const Case cases[] = {{"likely", "reduce", "Likely breath candidate, reduced"},
                          {"needs_review", "keep", "Candidate needing review, kept"},
                          {"other", "remove", "Unavailable candidate, removed"},
                          {"likely", "untreated", "Likely breath candidate, original"}};
    for (const Case &c : cases) {
        BreathOccurrence b = makeBreath("b", 1);
        b.classification = QString::fromUtf8(c.classification);
        b.breath.treatment = c.treatment;
        BreathTranscriptMarker marker(b, false);
        EXPECT_EQ(marker.accessibleName(), c.label);
        // The size is the same for each label, so the text affects only the accessible name and
        // not the space the tag takes up.
        EXPECT_EQ(marker.size(), QSize(24, 20));
    }
}

class BreathSectionTest : public ::testing::Test {
protected:
    // Takes the config by value and fills in handlers that log to `calls`. The caller's own config
    // stays without them.
    BreathControlSection *showSection(BreathControlSectionConfig config)
    {
        config.onLevel = [this](BreathReductionLevel l) { calls << QStringLiteral("level %1").arg(int(l)); };
        config.onStep = [this](int d) { calls << QStringLiteral("step %1").arg(d); };
        config.onSelect = [this](const BreathOccurrence &b) {
            calls << QStringLiteral("select ") + QString::fromStdString(b.breath.breathId);
        };
        return window.show(new BreathControlSection(std::move(config), nullptr, window.time));
    }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PanelWindow window{clock, timers};
    QStringList calls;
};

TEST_F(BreathSectionTest, TheNavigatorCountsFromTheSelectionAndBusyDisablesEverything)
{
    BreathControlSectionConfig c;
    // The ids are "0" to "11", so the logged selection tells which breath was passed on.
    for (int i = 0; i < 12; ++i)
        c.breaths << makeBreath(QByteArray::number(i).constData(), uint64_t(i));
    auto *section = showSection(c);
    auto *current = child<ui::VeskButton>(section, "breaths.current");
    auto *previous = child<ui::VeskIconButton>(section, "breaths.previous");
    auto *next = child<ui::VeskIconButton>(section, "breaths.next");
    // With no breath selected the count starts at the first one. Pressing the current button then
    // selects that first breath, which is the "select 0" below.
    EXPECT_EQ(current->config().label, std::optional<QString>("1 of 12 breaths"));
    // An empty onPressed is how a disabled icon button is recognised, as with the menu callbacks.
    EXPECT_FALSE(previous->config().onPressed) << "nothing before the first";
    ASSERT_TRUE(next->config().onPressed);
    next->config().onPressed();
    current->config().onPressed();
    EXPECT_EQ(calls, (QStringList{"step 1", "select 0"}));

    // Selecting the last breath swaps the two ends: forward is now off and back is on.
    c.selectedBreath = c.breaths.back();
    section->setConfig(c);
    EXPECT_EQ(current->config().label, std::optional<QString>("12 of 12 breaths"));
    EXPECT_FALSE(next->config().onPressed) << "nothing after the last";
    EXPECT_TRUE(previous->config().onPressed);

    calls.clear();
    c.busy = true;
    section->setConfig(c);
    auto *level = child<ui::VeskSegmentedControl>(section, "breaths.general_reduction");
    // Half opacity is the visible sign that the control is dimmed.
    EXPECT_EQ(static_cast<QGraphicsOpacityEffect *>(level->graphicsEffect())->opacity(), 0.5);
    click(level, level->segmentRect(2).center());
    level->config().onChanged(int(BreathReductionLevel::strong));
    EXPECT_TRUE(calls.isEmpty()) << "the dimmed level takes no input";
    EXPECT_FALSE(previous->config().onPressed || next->config().onPressed);
    EXPECT_TRUE(current->config().isDisabled());

    // Starting from an empty config drops the breaths, the selection and the busy flag together.
    // The completed flag then makes the section say that nothing was found, instead of showing an
    // empty navigator.
    c = {};
    c.scanCompleted = true;
    c.level = BreathReductionLevel::mixed;
    section->setConfig(c);
    EXPECT_EQ(shown(section, "breaths.none_found"), "No breaths found in this composition.");
    EXPECT_FALSE(child<QWidget>(section, "breaths.navigator")->isVisible());
    EXPECT_EQ(shown(section, "breaths.custom_settings"), "Custom settings");
    // Mixed has no segment of its own, so the index is -1 and the custom settings text takes its
    // place.
    EXPECT_EQ(level->selectedIndex(), -1) << "no segment while the level is mixed";
}

// ---- against the real scan ------------------------------------------------------

class BreathScanTest : public BreathSessionTest {
protected:
    // The window's widgets were built with a reference to the session, so they must be gone before
    // the base class takes its objects down.
    void TearDown() override
    {
        m_window.reset();
        BreathSessionTest::TearDown();
    }
    EffectsPanel *showTab()
    {
        auto *tab = m_window->show(new VeskpodcastEffectsPanel(*m_session, &m_anchor, nullptr, m_window->time));
        return tab->panel();
    }
    QString modelPath() const
    {
        // The model in the test's own asset directory. Renaming this file is how a scan is made to
        // fail.
        return m_assets->path() + "/share/corvane-studio/app_assets/assets/models/breath/vivadaz-en.onnx";
    }
    void chooseLevel(EffectsPanel *panel, BreathReductionLevel level)
    {
        auto *control = child<ui::VeskSegmentedControl>(panel, "breaths.general_reduction");
        // Uses the number of the level as the segment index, so the order of the enum and of the
        // segments must agree.
        click(control, control->segmentRect(int(level)).center());
    }
    ui::VeskButton *cancelButton(EffectsPanel *panel) { return child<ui::VeskButton>(panel, "breaths.cancel_scan"); }

    // Held by pointer so that TearDown can destroy it early. The clock and timers come from the
    // base class and are already constructed at this point.
    std::unique_ptr<PanelWindow> m_window = std::make_unique<PanelWindow>(m_clock, m_timers);
    ScanAnchorKey m_anchor;
};

TEST_F(BreathScanTest, ALevelBeforeAnyScanScansWithProgressAndACancelKeepsTheLevel)
{
    auto handle = openScripted();
    // The gate holds the scan in the middle until it is completed, which makes the in-progress
    // display something the test can look at for as long as it needs.
    handle->scanGate = Completion::create();
    EffectsPanel *panel = showTab();
    EXPECT_FALSE(child<QWidget>(panel, "breaths.scan_progress")->isVisible());
    chooseLevel(panel, BreathReductionLevel::light);
    // Progress may only be set once the scan has reached the gate; before that the panel need not
    // show a running scan.
    ASSERT_TRUE(waitUntil([&] { return handle->scanWaiting; }));
    PanelWindow::settle();

    auto *bar = child<ScanProgressBar>(panel, "breaths.scan_progress");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->accessibleName(), "Breath detection progress");
    EXPECT_EQ(cancelButton(panel)->config().label, std::optional<QString>("Cancel scan"));
    EXPECT_FALSE(cancelButton(panel)->config().isDisabled());
    EXPECT_EQ(m_anchor.box, cancelButton(panel)->parentWidget()) << "the busy overlay lets clicks through here";
    EXPECT_EQ(static_cast<QGraphicsOpacityEffect *>(
                  child<QWidget>(panel, "breaths.general_reduction")->graphicsEffect())
                  ->opacity(),
              0.5);

    handle->scanProgress = 0.5;
    // Moves the fake time forward by 20 seconds, from which the status gets its elapsed part and
    // the bar its new progress, without any real waiting.
    m_timers.advance(20000ms);
    EXPECT_EQ(bar->progress(), std::optional<double>(0.5));
    // The remaining time is an estimate, so the whole text is compared with the formatter fed from
    // the state. The next check spells out the start of the text, so that a mistake inside the
    // formatter is noticed as well.
    EXPECT_EQ(shown(panel, "breaths.scan_status"),
              breathScanStatus(false, 20, 0.5, state().breathScanRemainingSeconds));
    EXPECT_TRUE(shown(panel, "breaths.scan_status").startsWith("50% · 20s elapsed · About "));

    clickCentre(cancelButton(panel));
    // Cancelling is a request: the scan is still held at the gate, so the session remains busy and
    // the button only shows that the request was taken. Opening the gate lets the scan come to its
    // end.
    EXPECT_TRUE(state().breathScanCancelling);
    EXPECT_EQ(cancelButton(panel)->config().label, std::optional<QString>("Cancelling…"));
    EXPECT_TRUE(cancelButton(panel)->config().isDisabled());
    EXPECT_EQ(shown(panel, "breaths.scan_status"), "Cancelling…");
    handle->scanGate->complete();
    ASSERT_TRUE(waitUntil([&] { return !state().isBusy; }));
    PanelWindow::settle();
    EXPECT_EQ(shown(panel, "breaths.cancelled"), "Scan cancelled. Previous results are kept.");
    EXPECT_FALSE(bar->isVisible());
    // Light was chosen, but a level takes effect only after a finished scan, so both the state and
    // the control are back at off.
    EXPECT_EQ(state().breathReductionLevel, BreathReductionLevel::off);
    EXPECT_EQ(child<ui::VeskSegmentedControl>(panel, "breaths.general_reduction")->selectedIndex(), 0);
}

TEST_F(BreathScanTest, NearTheEndTheScanIsFinalizingAndCannotBeCancelledThenTheNavigatorShowsTwelveBreaths)
{
    auto handle = openScripted();
    handle->scanGate = Completion::create();
    EffectsPanel *panel = showTab();
    // Started directly on the session, not by way of a level. The task is kept so that its result
    // can be awaited after the gate has opened.
    auto scanning = m_session->breathsArea().scanBreaths();
    ASSERT_TRUE(waitUntil([&] { return handle->scanWaiting; }));
    EXPECT_TRUE(child<ScanProgressBar>(panel, "breaths.scan_progress")->isMoving()) << "no progress yet";
    // This close to the end the display changes to finalizing and a cancel is no longer offered.
    // The 62 seconds also cover the minute form of the elapsed time, "1m 2s".
    handle->scanProgress = 0.985;
    m_timers.advance(62000ms);
    PanelWindow::settle();
    EXPECT_EQ(shown(panel, "breaths.scan_status"), "Finalizing breath results… · 1m 2s elapsed");
    EXPECT_EQ(cancelButton(panel)->config().label, std::optional<QString>("Finalizing…"));
    EXPECT_TRUE(cancelButton(panel)->config().isDisabled());
    EXPECT_FALSE(child<QWidget>(panel, "breaths.navigator")->isVisible()) << "no navigator while scanning";

    // Removes the scripted progress before the gate opens, so the rest of the scan runs without
    // it.
    handle->scanProgress.reset();
    handle->scanGate->complete();
    EXPECT_TRUE(runTask(std::move(scanning)));
    PanelWindow::settle();
    ASSERT_EQ(state().visibleBreaths().size(), 12) << "the recording's twelve breaths";
    auto *current = child<ui::VeskButton>(panel, "breaths.current");
    EXPECT_EQ(current->config().label, std::optional<QString>("1 of 12 breaths"));
    EXPECT_FALSE(child<ui::VeskIconButton>(panel, "breaths.previous")->config().onPressed);
    // Eleven steps lead from the first breath to the twelfth. The handler is read from the button
    // again each time, because its config changes with the selection and is empty at the last
    // breath.
    for (int i = 0; i < 11; ++i)
        child<ui::VeskIconButton>(panel, "breaths.next")->config().onPressed();
    EXPECT_EQ(current->config().label, std::optional<QString>("12 of 12 breaths"));
    EXPECT_FALSE(child<ui::VeskIconButton>(panel, "breaths.next")->config().onPressed);
    // Pressing the counter opens the review of the breath the steps ended on, not of the first
    // one.
    clickCentre(current);
    EXPECT_TRUE(state().breathReviewOpen);
    EXPECT_TRUE(state().selectedBreath && state().selectedBreath->sameEvent(state().visibleBreaths().back()));
}

TEST_F(BreathScanTest, AFailedScanOffersRetryWhichScansAgain)
{
    openScripted();
    EffectsPanel *panel = showTab();
    // With the model out of the way the scan cannot load it and fails. The rename is undone
    // further down, before the retry.
    QFile::rename(modelPath(), modelPath() + ".away");
    chooseLevel(panel, BreathReductionLevel::medium);
    // Waits for the end of the busy state as well as for the failure, because the retry button has
    // to be enabled when it is checked.
    ASSERT_TRUE(waitUntil([&] { return state().breathScanFailed && !state().isBusy; }));
    PanelWindow::settle();
    EXPECT_TRUE(shown(panel, "breaths.error").startsWith("Breath detection failed: "));
    auto *retry = child<ui::VeskButton>(panel, "breaths.retry_scan");
    ASSERT_TRUE(retry->isVisible());
    EXPECT_FALSE(retry->config().isDisabled());
    EXPECT_EQ(state().breathReductionLevel, BreathReductionLevel::off) << "the level waits for a scan";

    // Restores the file first; the retry runs a complete new scan and needs it.
    QFile::rename(modelPath() + ".away", modelPath());
    clickCentre(retry);
    ASSERT_TRUE(waitUntil([&] { return state().breathScanCompleted && !state().isBusy; }));
    PanelWindow::settle();
    // A successful scan removes both the button and the message and brings up the navigator.
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(shown(panel, "breaths.error"), QString());
    EXPECT_TRUE(child<QWidget>(panel, "breaths.navigator")->isVisible());
}

TEST_F(BreathScanTest, TheReviewToolbarFollowsTheBreathThroughATreatment)
{
    openScripted();
    ASSERT_TRUE(runTask(m_session->breathsArea().scanBreaths()));
    ASSERT_FALSE(state().breaths.isEmpty());
    BreathOccurrence target;
    // Picks a breath that is both permitted and loud enough to be lowered. There is no early exit,
    // so the last match is used.
    for (const BreathOccurrence &b : state().breaths)
        if (b.breath.canLower && b.breath.gainDb > -30 && !b.isTreated())
            target = b;
    // An empty id means that the loop found nothing and `target` is still a default breath.
    ASSERT_FALSE(target.breath.breathId.empty()) << "a breath that can be lowered";
    auto *popover = m_window->show(new BreathReviewPopover(target, *m_session, nullptr, m_window->time));
    // Looks the button up by name on each use, so the checks before and after the treatment use
    // the same short form.
    const auto item = [&](const char *key) { return child<ui::VeskButton>(popover, key); };
    EXPECT_FALSE(item("breaths.popover.preview")->config().isDisabled());
    EXPECT_TRUE(item("breaths.popover.reset")->config().isDisabled()) << "an untreated breath has nothing to reset";
    EXPECT_FALSE(item("breaths.popover.reduce")->config().isDisabled());
    EXPECT_EQ(shown(popover, "breaths.popover.readout"), breathReadout(target));

    // `target` is a copy taken before the treatment and does not change with the session, so it
    // can serve as the value to compare with.
    const float before = target.breath.gainDb;
    item("breaths.popover.reduce")->config().onPressed();
    // The toolbar must have received the treated breath too, not only the session have finished.
    // The null check comes first because the toolbar may show no breath.
    ASSERT_TRUE(waitUntil([&] { return !state().isBusy && popover->shownBreath() && popover->shownBreath()->isTreated(); }));
    PanelWindow::settle();
    EXPECT_FALSE(state().breathError) << state().breathError.value_or("").toStdString();
    EXPECT_FALSE(item("breaths.popover.reset")->config().isDisabled());
    EXPECT_LT(popover->shownBreath()->breath.gainDb, before);
    EXPECT_EQ(shown(popover, "breaths.popover.readout"), breathReadout(*popover->shownBreath()));

    // While the list lacks the breath, the toolbar keeps it, disabled.
    TranscriptEditChanges c;
    // An empty list is a value to be applied, unlike an unset field. It takes the reviewed breath
    // away while the toolbar is still open.
    c.breaths = QList<BreathOccurrence>{};
    m_session->emitSnapshot(state().copyWith(c));
    ASSERT_TRUE(popover->shownBreath());
    EXPECT_FALSE(popover->actsNow());
    EXPECT_TRUE(item("breaths.popover.preview")->config().isDisabled());
    // The new breath is not in the emptied list and differs from the remembered one, so nothing is
    // left to show. Keeping the old one would offer actions on the wrong breath.
    popover->setInputs(makeBreath("elsewhere", 99), *m_session);
    EXPECT_FALSE(popover->shownBreath()) << "another breath forgets the remembered one";
}

TEST(BreathAnnotationTest, PositionsPastTheSignedRangeStayAtItsEnd)
{
    // Positions are unsigned 64-bit and transcript indexes signed. A plain cast would turn the
    // largest signed value plus one into a negative index, so larger positions are held at the
    // maximum.
    constexpr qint64 top = std::numeric_limits<qint64>::max();
    const struct {
        uint64_t position;
        qint64 shown;
    } cases[] = {{0, 0}, {41, 41}, {uint64_t(top), top}, {uint64_t(top) + 1, top},
                 {std::numeric_limits<uint64_t>::max(), top}};
    for (const auto &c : cases)
        EXPECT_EQ(breathTranscriptIndex(c.position), c.shown) << c.position;
}

// The transcript's markers follow the breaths shown, the one under review is
// drawn selected and asked for, and a marker names its breath among all of
// them.
TEST_F(BreathScanTest, TheTranscriptMarksTheShownBreathsAndReviewsTheSelectedOne)
{
    openScripted();
    ASSERT_TRUE(runTask(m_session->breathsArea().scanBreaths()));
    const QList<BreathOccurrence> shown = state().visibleBreaths();
    // The checks below use the breaths at index 1 and 2, so there must be at least three.
    ASSERT_GE(shown.size(), 3);
    const auto selectedFlags = [&](const QList<ui::TranscriptUnitAnnotation> &marks) {
        QList<bool> out;
        for (const ui::TranscriptUnitAnnotation &a : marks) {
            // Built without a parent, so the unique_ptr is the only owner and the marker is gone
            // after its flag has been read.
            std::unique_ptr<QWidget> built(a.markerBuilder(nullptr));
            auto *tag = qobject_cast<BreathTranscriptMarker *>(built.get());
            EXPECT_TRUE(tag);
            out << (tag && tag->isSelected());
        }
        return out;
    };

    QList<ui::TranscriptUnitAnnotation> marks = breathAnnotations(*m_session, m_window->time);
    ASSERT_EQ(marks.size(), shown.size());
    for (int i = 0; i < shown.size(); ++i) {
        const engine::ApiBreathOccurrence &b = shown[i].breath;
        // The key is the breath's id, and together with the state index and unit id it is what
        // leads from a marker back to its breath.
        EXPECT_EQ(marks[i].stateIndex, qint64(b.stateIndex));
        EXPECT_EQ(marks[i].unitId, b.unitId);
        EXPECT_EQ(marks[i].key, QString::fromStdString(b.breathId));
        EXPECT_EQ(marks[i].tooltip, "Right-click to review breath");
    }
    EXPECT_FALSE(selectedFlags(marks).contains(true));
    EXPECT_FALSE(breathAnnotationTarget(state())) << "no review open";

    // A right-clicked marker names its breath; the page selects it without scrolling.
    ui::TranscriptAnnotationTarget clicked{marks[1].stateIndex, marks[1].unitId, marks[1].key, 0, false};
    const std::optional<BreathOccurrence> named = breathOfAnnotation(state(), clicked);
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->sameEvent(shown[1]));
    // Each target is wrong in exactly one of the three fields, which shows that all three have to
    // match.
    for (const auto &wrong : {ui::TranscriptAnnotationTarget{clicked.stateIndex, clicked.unitId, QStringLiteral("x")},
                              ui::TranscriptAnnotationTarget{clicked.stateIndex + 1, clicked.unitId, clicked.key},
                              ui::TranscriptAnnotationTarget{clicked.stateIndex, clicked.unitId + 1, clicked.key}})
        EXPECT_FALSE(breathOfAnnotation(state(), wrong));
    // The false asks for no scrolling and comes back as the target's last field below.
    m_session->breathsArea().selectBreath(*named, false);
    const std::optional<ui::TranscriptAnnotationTarget> target = breathAnnotationTarget(state());
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (ui::TranscriptAnnotationTarget{clicked.stateIndex, clicked.unitId, clicked.key,
                                                       state().breathSelectionRevision, false}));
    marks = breathAnnotations(*m_session, m_window->time);
    // Only the marker at index 1 may be selected. Comparing the complete list also catches a
    // second marker that is left highlighted.
    QList<bool> expected(shown.size(), false);
    expected[1] = true;
    EXPECT_EQ(selectedFlags(marks), expected);
    // The popover builder follows the same pattern as the marker's: no parent, and the caller owns
    // the result.
    std::unique_ptr<QWidget> review(marks[1].popoverBuilder(nullptr));
    auto *popover = qobject_cast<BreathReviewPopover *>(review.get());
    ASSERT_TRUE(popover);
    ASSERT_TRUE(popover->shownBreath());
    EXPECT_TRUE(popover->shownBreath()->sameEvent(shown[1]));

    // The navigator's step asks for a revealed review of the next breath.
    m_session->breathsArea().stepBreath(1);
    const std::optional<ui::TranscriptAnnotationTarget> stepped = breathAnnotationTarget(state());
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->key, marks[2].key);
    EXPECT_TRUE(stepped->reveal);
    EXPECT_GT(stepped->revision, target->revision);

    // Closing the review takes away both the target and the highlight, so no marker remains
    // selected.
    m_session->breathsArea().dismissBreathReview();
    EXPECT_FALSE(breathAnnotationTarget(state()));
    EXPECT_FALSE(selectedFlags(breathAnnotations(*m_session, m_window->time)).contains(true));
}

} // namespace
} // namespace corvane::testing
