/*
 * Builds one tall page of the kit's controls, puts it in a chosen state and takes a picture of it.
 * Controls are fed small config structs with made-up values and callbacks that do nothing, and the
 * animated ones share the page's own clock and timers, so their time stands still until the
 * builder moves it. Once the layout is complete the page is shown off screen, the meter and some
 * buttons receive synthetic input, and time is advanced between these steps. Rendering builds a
 * fresh page for one brightness and grabs it.
 */
#include "controls_gallery.h"

#include "gallery_pages.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_knob.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/preview_orb.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <map>

namespace corvane::ui::gallery {

namespace {

// Sends an enter event straight to the widget, which hovers it without a real cursor. sendEvent
// delivers before it returns, so the event can live on the stack; the point (2, 2) just has to lie
// inside the widget.
void hover(QWidget *w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &e);
}

// Presses the left button at the widget's centre and sends no release, so the widget stays down
// and no click is completed. The widget needs its final size first, because the centre is taken
// from width and height: 80 by 32 gives (40, 16).
void press(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Sliders with their owners' values stored in the page.
struct SliderPose {
    ControlSlider *slider;
    ControlSliderConfig config;
};

} // namespace

// The caller owns the returned page, which has no parent. It comes back laid out, shown off screen
// and posed, so it can be grabbed as it is. The controls are its descendants, which ~PosePage
// relies on to end them before their clock.
QWidget *buildControlsGallery(Brightness brightness)
{
    auto *page = new PosePage;
    auto *manager = new ThemeManager(brightness, BrandThemePalette::active(), page);
    manager->attach(page);
    // A copy of the colours. Those that go from here into configs are fixed at build time, whereas
    // headings and captions work theirs out through a callback that is handed the theme's set.
    const AppColorsExt set = manager->colors();
    // Widgets that animate must get this clock and these timers. One built on another time source
    // would not move with the advance calls at the end, and its pose would depend on when the
    // picture is taken.
    const KitTime time{page->clock, page->timers};

    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(heading(brightness == Brightness::dark ? QStringLiteral("Controls, dark")
                                                             : QStringLiteral("Controls, light"),
                              page));

    // --- sliders and knobs ---
    auto *levels = new QHBoxLayout;
    levels->setSpacing(28);
    auto *sliders = new QVBoxLayout;
    sliders->setSpacing(6);
    // Adds one decibel slider, from -60 to +6 in steps of 0.5, and returns it so that the caller
    // can pose it later. Without a value for meter the config carries no meter level. The notch
    // sits at 0 whether or not it is shown.
    auto fader = [&](double value, std::optional<double> meter, bool notch, const QString &note) {
        ControlSliderConfig c;
        c.value = value;
        c.min = -60;
        c.max = 6;
        c.step = 0.5;
        c.unit = QStringLiteral("dB");
        c.notchValue = 0;
        c.showNotch = notch;
        c.meterLevel = meter;
        c.curve = DbCurve::standard();
        c.onChanged = [](double) {};
        c.header = caption(note, nullptr);
        auto *slider = new ControlSlider(c, page->clock, page->timers, page);
        slider->setFixedWidth(320);
        sliders->addWidget(slider);
        return slider;
    };
    fader(0, std::nullopt, true, QStringLiteral("Level at the 0 dB notch"));
    ControlSlider *metered = fader(-12, 0.62, true, QStringLiteral("Live meter with its peak"));
    fader(4.5, std::nullopt, false, QStringLiteral("No notch, +4.5 dB"));
    // Unlike the faders this one gets no onChanged, notch, meter or curve, which makes it the
    // disabled slider with a plain linear scale.
    ControlSliderConfig percent;
    percent.value = 80;
    percent.min = 0;
    percent.max = 100;
    percent.step = 1;
    percent.unit = QStringLiteral("%");
    percent.fractionDigits = 0;
    percent.header = caption(QStringLiteral("Disabled, linear 0..100 %"), nullptr);
    auto *disabled = new ControlSlider(percent, page->clock, page->timers, page);
    disabled->setFixedWidth(320);
    sliders->addWidget(disabled);
    levels->addLayout(sliders);

    auto *knobs = new QGridLayout;
    knobs->setSpacing(4);
    int k = 0;
    // Each value takes one column, with the knob in row 0 and its number in row 1.
    for (double v : {0.0, 0.25, 0.5, 0.85, 1.0}) {
        ControlKnobConfig c;
        c.value = v;
        c.onChanged = [](double) {};
        knobs->addWidget(new ControlKnob(c, page), 0, k, Qt::AlignCenter);
        knobs->addWidget(caption(QString::number(v, 'f', 2), page), 1, k, Qt::AlignHCenter);
        ++k;
    }
    levels->addLayout(knobs);
    levels->addStretch();
    column->addSpacing(16); // room for the value bubble above the first rows
    column->addLayout(levels);

    // --- buttons: families by variant ---
    column->addWidget(heading(QStringLiteral("Buttons"), page));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    const std::pair<ButtonVariant, const char *> variants[] = {{ButtonVariant::primary, "Primary"},
                                                               {ButtonVariant::secondary, "Secondary"},
                                                               {ButtonVariant::outlined, "Outlined"},
                                                               {ButtonVariant::ghost, "Ghost"}};
    struct Family {
        const char *name;
        bool destructive, constructive, ai, aiLight;
    };
    const Family families[] = {{"Neutral", false, false, false, false},
                               {"Destructive", true, false, false, false},
                               {"Constructive", false, true, false, false},
                               {"Assistant", false, false, true, false},
                               {"Assistant, light", false, false, true, true}};
    int row = 0;
    // Buttons to be posed once the page has been laid out: five families by four variants put 20
    // in each list.
    std::vector<VeskButton *> hovered, pressed;
    for (const Family &f : families) {
        grid->addWidget(caption(QString::fromLatin1(f.name), page), row, 0);
        int col = 1;
        for (const auto &[variant, name] : variants) {
            // State 0 is at rest, 1 gets hovered and 2 pressed. The column is 1 + 3 * variant
            // index + state, so the pressed Outlined button (index 2) lands in column 9 and a row
            // ends at column 12, with the family name in column 0.
            for (int state = 0; state < 3; ++state) {
                VeskButtonConfig c;
                c.label = state == 0 ? QString::fromLatin1(name) : state == 1 ? QStringLiteral("Hover") : QStringLiteral("Pressed");
                c.variant = variant;
                c.size = ButtonSize::small;
                c.isDestructive = f.destructive;
                c.isConstructive = f.constructive;
                c.isAi = f.ai;
                c.aiSecondaryStyle = f.aiLight;
                c.onPressed = [] {};
                auto *b = new VeskButton(c, page, time);
                grid->addWidget(b, row, col++, Qt::AlignLeft);
                if (state == 1)
                    hovered.push_back(b);
                if (state == 2)
                    pressed.push_back(b);
            }
        }
        ++row;
    }
    column->addLayout(grid);

    auto *more = new QHBoxLayout;
    more->setSpacing(12);
    // Takes the config by value, so the handler filled in here does not leak into the caller's c.
    // An enabled button gets one that does nothing; the button with enabled set to false goes
    // without.
    auto addButton = [&](VeskButtonConfig c) {
        if (!c.onPressed && c.enabled)
            c.onPressed = [] {};
        auto *b = new VeskButton(c, page, time);
        more->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    const QString plus = QStringLiteral("assets/icons/icon_plus.svg");
    VeskButtonConfig c;
    c.variant = ButtonVariant::aiGradientOutlined;
    c.label = QStringLiteral("Ask Quillo");
    c.icon = QStringLiteral("assets/icons/icon_sparkle.svg");
    c.size = ButtonSize::medium;
    addButton(c);
    // Resetting c between buttons is needed because it is reused: without it the icon, variant or
    // loading flag of one button would carry over to the next.
    c = {};
    c.label = QStringLiteral("Large");
    c.icon = plus;
    c.size = ButtonSize::large;
    addButton(c);
    c = {};
    c.label = QStringLiteral("Medium");
    c.size = ButtonSize::medium;
    c.variant = ButtonVariant::secondary;
    addButton(c);
    c = {};
    c.label = QStringLiteral("Saving");
    c.size = ButtonSize::medium;
    c.isLoading = true;
    addButton(c);
    c = {};
    c.label = QStringLiteral("Disabled");
    c.size = ButtonSize::medium;
    c.enabled = false;
    addButton(c);
    c = {};
    c.label = QStringLiteral("Add speaker");
    c.icon = QStringLiteral("assets/icons/icon_user_add.svg");
    c.variant = ButtonVariant::ghost;
    c.size = ButtonSize::small;
    addButton(c);
    for (ButtonSize s : {ButtonSize::small, ButtonSize::medium, ButtonSize::large}) {
        c = {};
        c.icon = plus;
        c.size = s;
        c.variant = ButtonVariant::secondary;
        addButton(c);
    }
    more->addSpacing(12);
    for (VeskIconButtonSize s : {VeskIconButtonSize::inlineSize, VeskIconButtonSize::small, VeskIconButtonSize::medium}) {
        VeskIconButtonConfig ic;
        ic.icon = QStringLiteral("assets/icons/icon_dots_menu.svg");
        ic.size = s;
        ic.onPressed = [] {};
        more->addWidget(new VeskIconButton(ic, page, time));
    }
    VeskIconButtonConfig outlined;
    outlined.icon = QStringLiteral("assets/icons/icon_edit.svg");
    outlined.outlined = true;
    outlined.onPressed = [] {};
    more->addWidget(new VeskIconButton(outlined, page, time));
    VeskIconButtonConfig activeIcon;
    activeIcon.icon = QStringLiteral("assets/icons/icon_search.svg");
    activeIcon.active = true;
    activeIcon.onPressed = [] {};
    more->addWidget(new VeskIconButton(activeIcon, page, time));
    VeskIconButtonConfig loadingIcon;
    loadingIcon.icon = QStringLiteral("assets/icons/icon_refresh.svg");
    loadingIcon.isLoading = true;
    loadingIcon.size = VeskIconButtonSize::medium;
    more->addWidget(new VeskIconButton(loadingIcon, page, time));
    more->addWidget(new TitlebarIconButton({QStringLiteral("assets/icons/icon_search.svg"), QStringLiteral("Search"),
                                            VeskShortcut{QStringLiteral("k"), true}, [] {}, true,
                                            TitlebarIconButtonSize::compact},
                                           page, time));
    more->addStretch();
    column->addLayout(more);

    // --- small controls ---
    column->addWidget(heading(QStringLiteral("Small controls"), page));
    auto *smalls = new QHBoxLayout;
    smalls->setSpacing(16);
    ControlStepperConfig stepper;
    stepper.label = QStringLiteral("100%");
    stepper.onDecrement = [] {};
    stepper.onIncrement = [] {};
    stepper.canIncrement = false;
    smalls->addWidget(new ControlStepper(stepper, page, time), 0, Qt::AlignVCenter);
    const QColor brand = brightness == Brightness::dark ? AppColors::brandPrimary() : AppColors::brandPrimaryLight();
    for (VeskSwitchSize s : {VeskSwitchSize::small, VeskSwitchSize::medium, VeskSwitchSize::large})
        for (bool on : {false, true})
            smalls->addWidget(new VeskSwitch(on, [](bool) {}, s, brand, page, time), 0, Qt::AlignVCenter);
    VeskSegmentedControlConfig seg;
    seg.value = 1;
    seg.options = {{0, QStringLiteral("WAV")}, {1, QStringLiteral("MP3")}, {2, QStringLiteral("FLAC"), false}};
    seg.onChanged = [](const QVariant &) {};
    seg.selectedColor = set.segmentedSelectedBg();
    seg.selectedTextColor = set.textPrimary;
    seg.textColor = set.textSecondary;
    seg.backgroundColor = set.segmentedTrackBg();
    auto *segmented = new VeskSegmentedControl(seg, page, time);
    segmented->setFixedWidth(220);
    smalls->addWidget(segmented, 0, Qt::AlignVCenter);
    for (int i = 0; i < 3; ++i) {
        VeskAutoToggleConfig a;
        a.value = i > 0;
        a.loading = i == 2;
        a.onTap = [] {};
        smalls->addWidget(new VeskAutoToggle(a, page, time), 0, Qt::AlignVCenter);
    }
    smalls->addStretch();
    column->addLayout(smalls);

    auto *feedback = new QHBoxLayout;
    feedback->setSpacing(24);
    FeedbackThumbsRowConfig thumbs;
    thumbs.prompt = QStringLiteral("Was this edit helpful?");
    thumbs.onVote = [](const QString &) {};
    feedback->addWidget(new FeedbackThumbsRow(thumbs, page, time), 0, Qt::AlignVCenter);
    // The same config is extended step by step: the first row has no vote, the second a positive
    // one, and the third the same vote with the acknowledgement. Changing the order would carry
    // fields into rows that should not show them.
    thumbs.selected = QStringLiteral("positive");
    feedback->addWidget(new FeedbackThumbsRow(thumbs, page, time), 0, Qt::AlignVCenter);
    thumbs.showAcknowledgement = true;
    feedback->addWidget(new FeedbackThumbsRow(thumbs, page, time), 0, Qt::AlignVCenter);
    for (ProgressSpinnerSize s : {ProgressSpinnerSize::xxSmall, ProgressSpinnerSize::xSmall, ProgressSpinnerSize::small,
                                  ProgressSpinnerSize::medium, ProgressSpinnerSize::large})
        feedback->addWidget(new ProgressSpinner(s, std::nullopt, nullptr, time, page), 0, Qt::AlignVCenter);
    feedback->addSpacing(12);
    for (int i = 0; i < 6; ++i) {
        PreviewOrbConfig orb = PreviewOrb::fromIdentity(QStringLiteral("variant-%1:0").arg(i), i == 0);
        feedback->addWidget(new PreviewOrb(orb, page, time), 0, Qt::AlignVCenter);
    }
    feedback->addStretch();
    column->addLayout(feedback);

    // --- progress ---
    column->addWidget(heading(QStringLiteral("Progress and status"), page));
    auto *progress = new QHBoxLayout;
    progress->setSpacing(28);
    // Four steps in four different states side by side, not a run in progress: Ready shows an
    // error while Enhance is still pending.
    auto *pipeline = new PipelineStepper({{1, QStringLiteral("Upload"), PipelineStepState::completed},
                                          {2, QStringLiteral("Transcribe"), PipelineStepState::active},
                                          {3, QStringLiteral("Enhance"), PipelineStepState::pending},
                                          {4, QStringLiteral("Ready"), PipelineStepState::error}},
                                         page, time);
    pipeline->setFixedWidth(480);
    progress->addWidget(pipeline, 0, Qt::AlignTop);
    auto *bars = new QVBoxLayout;
    bars->setSpacing(16);
    // Starts at 0.2 and is then sent to 0.456, which sets off an 800 ms glide. The pose advances
    // the clock by 48 + 1200 + 400 = 1648 ms, so the glide has ended by the time of the picture.
    auto *glide = new MiniProgressBar(QStringLiteral("Processing audio"), 0.2, std::chrono::milliseconds(800), page, time);
    glide->setFixedWidth(300);
    glide->setProgress(0.456);
    bars->addWidget(glide);
    auto *waiting = new MiniProgressBar(QStringLiteral("Waiting for the server"), std::nullopt,
                                        std::chrono::milliseconds(800), page, time);
    waiting->setFixedWidth(300);
    bars->addWidget(waiting);
    progress->addLayout(bars);
    auto *storage = new QVBoxLayout;
    storage->setSpacing(8);
    storage->addWidget(caption(QStringLiteral("Storage: 18 GB app, 40 GB other, 42 GB free"), page));
    // Total, free and app space; the share of other data follows as 100 - 42 - 18 = 40, and the
    // caption above has to agree with it.
    auto *storageBar = new VeskStorageBar(100, 42, 18, QStringLiteral("Device storage usage"), page);
    storageBar->setFixedWidth(280);
    storage->addWidget(storageBar);
    storage->addStretch();
    progress->addLayout(storage);
    progress->addStretch();
    column->addLayout(progress);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(24);
    PipelineStatusCardConfig card;
    card.icon = new VeskIcon(QStringLiteral("assets/icons/icon_warning_circle.svg"), VeskIconSize::large,
                             QColor(0xE5, 0x42, 0x48));
    card.title = QStringLiteral("Upload failed");
    card.body = QStringLiteral("The recording could not be uploaded. Check your connection and try again.");
    card.actions = {{QStringLiteral("Delete"), [] {}, true}, {QStringLiteral("Retry"), [] {}, false}};
    card.showErrorBorder = true;
    auto *statusCard = new PipelineStatusCard(card, page, time);
    statusCard->setFixedWidth(620);
    cards->addWidget(statusCard);

    auto *banners = new QVBoxLayout;
    banners->setSpacing(12);
    // Builds a banner at a fixed width. The parts inside are created without a parent and passed
    // in through the config, while the banner itself is given the page as its parent.
    auto banner = [&](int width, bool withAction) {
        VeskButton *action = nullptr;
        if (withAction) {
            VeskButtonConfig b;
            b.label = QStringLiteral("Cancel");
            b.size = ButtonSize::small;
            b.variant = ButtonVariant::outlined;
            b.onPressed = [] {};
            action = new VeskButton(b, nullptr, time);
        }
        VeskIconButtonConfig more;
        more.icon = QStringLiteral("assets/icons/icon_close_small.svg");
        more.size = VeskIconButtonSize::inlineSize;
        more.onPressed = [] {};
        auto *w = new VeskStatusBanner({new VeskIcon(QStringLiteral("assets/icons/icon_cloud_upload.svg"),
                                                     VeskIconSize::small, set.iconSecondary),
                                        QStringLiteral("Uploading interview.wav"),
                                        QStringLiteral("Keep the app open until the upload finishes."), action,
                                        new VeskIconButton(more, nullptr, time),
                                        new VeskTransferProgress(0.62, QStringLiteral("62 of 100 MB"),
                                                                 QStringLiteral("1 min left"), false, nullptr, time)},
                                       page);
        w->setFixedWidth(width);
        // The height follows from the width because the text can wrap, so it must be asked for
        // with the same width that was fixed above. A narrower banner may come out taller.
        w->setFixedHeight(w->heightForWidth(width));
        banners->addWidget(w);
    };
    banner(520, true);
    banner(440, true);
    cards->addLayout(banners);
    cards->addStretch();
    column->addLayout(cards);

    auto *drops = new QHBoxLayout;
    drops->setSpacing(24);
    for (bool active : {false, true}) {
        VeskDropZoneConfig z;
        z.isDragActive = active;
        z.icon = QStringLiteral("assets/icons/icon_equalizer.svg");
        z.iconStrokeScale = 0.8;
        z.title = QStringLiteral("Drop your recording here");
        z.subtitle = QStringLiteral("WAV, MP3, M4A or a video file");
        z.onTap = [] {};
        z.minHeight = 240;
        z.padding = QMargins(24, 40, 24, 40);
        auto *zone = new VeskDropZone(z, page);
        zone->setFixedWidth(440);
        drops->addWidget(zone, 0, Qt::AlignTop);
    }
    VeskDropZoneConfig video;
    video.icon = QStringLiteral("assets/icons/icon_video_camera.svg");
    video.iconStrokeScale = 1.067;
    video.semanticsLabel = QStringLiteral("Select a source video");
    video.onTap = [] {};
    video.minHeight = 100;
    video.padding = QMargins(12, 12, 12, 12);
    auto *videoZone = new VeskDropZone(video, page);
    videoZone->setFixedWidth(220);
    drops->addWidget(videoZone, 0, Qt::AlignTop);
    drops->addStretch();
    column->addLayout(drops);
    column->addStretch();

    // Pose: the meter has run for a moment after a louder burst, glides
    // have finished, one slider shows its value bubble, and a row of
    // buttons is hovered and pressed.
    page->setAttribute(Qt::WA_DontShowOnScreen);
    // Sizing and showing come before the posing: showing runs the layout, and the button centres
    // and the slider's handle read below depend on it. The page is at least 1500 by 900 and larger
    // if its contents ask for more.
    page->resize(page->sizeHint().expandedTo(QSize(1500, 900)));
    page->show();
    // Works on a copy of the present config, so value, range and header stay as they were. 0.85 is
    // held for 48 ms, which is three frames, then 0.55 for 1200 ms, or 75 frames, leaving the peak
    // of the burst time to part from the live level.
    ControlSliderConfig loud = metered->config();
    loud.meterLevel = 0.85;
    metered->setConfig(loud);
    page->timers.advance(48);
    loud.meterLevel = 0.55;
    metered->setConfig(loud);
    page->timers.advance(1200);
    for (VeskButton *b : hovered)
        hover(b);
    for (VeskButton *b : pressed) {
        hover(b);
        press(b);
    }
    // The handle's centre is in the slider's own coordinates and is mapped to the screen for the
    // global position. With no button held the move counts as hovering and not as a drag, so the
    // value stays at -12 while the bubble appears.
    const QPointF handle = metered->handleRect().center();
    QMouseEvent move(QEvent::MouseMove, handle, metered->mapToGlobal(handle), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(metered, &move);
    QCoreApplication::processEvents();
    // Another 25 frames let the hover, press and bubble transitions started by the events above
    // play out before the page is handed over.
    page->timers.advance(400);
    return page;
}

QImage renderControlsGallery(Brightness brightness)
{
    // The builder has already sized, shown and posed the page. Holding it as a QWidget works
    // because that destructor is virtual, so ~PosePage still runs once the grab has been turned
    // into an image.
    std::unique_ptr<QWidget> page(buildControlsGallery(brightness));
    return page->grab().toImage();
}

// Passes the render function on, so each brightness gets a newly built page and no pose carries
// over from one to the other.
QStringList writeControlsGallery(const QString &folder)
{
    return writeGalleryPages(folder, QStringLiteral("kit_controls"), renderControlsGallery);
}

} // namespace corvane::ui::gallery
