/*
 * Shows the export options as a modal popup in the window's overlay and keeps the choices made
 * there. The controls are built once, before the popup has a window; after that a choice is
 * written to the members and refresh() carries the state back to the controls, so texts and lists
 * that depend on several choices stay in step. The two export services report progress by signals,
 * which touch only the bottom bar. Closing can start from a button, a key, a press beside the card
 * or the popup's deletion, and a shared flag makes each way end in a single closed() signal.
 */
#include "app/views/overlays/export_popup.h"

#include "app/l10n/app_localizations.h"
#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/utils/format.h"
#include "app/views/overlays/export_options.h"
#include "app/views/overlays/export_popup_look.h"
#include "corvane/clock.h"
#include "editor_ui/data/export_presets.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_dropdown.h"
#include "editor_ui/views/vesk_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// The first entry is the one chooseFormat() selects on a change to .mp3, so the order matters.
const QStringList kMp3Bitrates{QStringLiteral("128 kbps"), QStringLiteral("192 kbps"), QStringLiteral("256 kbps"),
                               QStringLiteral("320 kbps")};

QString shownChoice(const QString &value, const QStringList &choices)
{
    // A value missing from the list is shown as the first choice; the stored text does not change.
    // The test for an empty list comes before first(), which needs at least one entry.
    return choices.contains(value) || choices.isEmpty() ? value : choices.first();
}

std::vector<VeskDropdownItem<QString>> itemsOf(const QStringList &choices)
{
    std::vector<VeskDropdownItem<QString>> items;
    for (const QString &c : choices)
        items.push_back({c, c});
    return items;
}

// The number of user-perceived characters and the position after the first `limit` of them.
std::pair<int, qsizetype> graphemes(const QString &text, int limit)
{
    // The finder starts at 0 and stops at the end of each character, the end of the text included.
    // For "e", a combining accent, "x" and "y" with a limit of 2 the stops are 2, 3 and 4, so the
    // count is 3 and the cut 3. A text shorter than the limit keeps its full size as the cut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = text.size();
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit)
            cut = finder.position();
    }
    return {count, cut};
}

// A 48 by 48 tile with the tab's icon.
class PopupIconTile : public QWidget {
public:
    explicit PopupIconTile(QString asset) : m_asset(std::move(asset))
    {
        setFixedSize(int(exportPopupLook().tileSide), int(exportPopupLook().tileSide));
    }
    void setAsset(const QString &asset)
    {
        m_asset = asset;
        update();
    }
    const QString &asset() const { return m_asset; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        const ExportPopupLook &look = exportPopupLook();
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        p.drawRoundedRect(QRectF(rect()), look.tileRadius, look.tileRadius);
        const double icon = look.tileIcon;
        paintIcon(p, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), m_asset, set.iconPrimary);
    }

private:
    QString m_asset;
};

// The card: a rounded surface with a hairline.
class PopupCard : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        const double r = exportPopupLook().cardRadius;
        p.setPen(QPen(set.surface2, 1));
        p.setBrush(set.surface1);
        // The inset of half a pixel puts the middle of the 1 px pen on pixel centres, so the
        // hairline is sharp and lies wholly inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    }
};

class PopupDivider : public QWidget {
public:
    PopupDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColorsContext::colors(this).borderSubtle);
    }
};

KitText *popupText(const QString &content, KitText::StyleFn style, KitText::Mode mode = KitText::Mode::singleLine)
{
    // Made without a parent: the widget whose layout it is added to becomes its owner.
    return new KitText(content, std::move(style), mode);
}

KitText::StyleFn primaryLabel()
{
    // A function of the colour set and not a finished style, so the colour is not fixed at the
    // time the text is built.
    return [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textPrimary); };
}
KitText::StyleFn secondaryStyle()
{
    return [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); };
}

// A label on the left and a control on the right.
QWidget *popupOptionRow(KitText *label, QWidget *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The label takes all the spare width, which pushes the control to the right edge at its own
    // size.
    layout->addWidget(label, 1, Qt::AlignVCenter);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// ---- Opening and closing ---------------------------------------------------

ExportPopup *ExportPopup::open(QWidget *context, ExportPopupArgs args, ExportPopupServices services)
{
    // Without a context or an overlay host the result is null, so callers must test it, as show()
    // does.
    QWidget *window = context ? context->window() : nullptr;
    OverlayHost *overlay = window ? OverlayHost::install(window) : nullptr;
    if (!overlay)
        return nullptr;
    auto *popup = new ExportPopup(std::move(args), std::move(services));
    // The popup has to be inserted before followWindowTheme(), which looks up the theme of the
    // window it is in. The focus is set last, once the popup is visible and modal.
    OverlayEntry *entry = overlay->insert(popup, OverlayLayer::dialog, true);
    popup->followWindowTheme();
    // ExportPopup has a show() of its own that hides the one from QWidget, so the call names the
    // base class.
    popup->QWidget::show();
    entry->setModal();
    popup->m_fileName->input()->setFocus(Qt::OtherFocusReason);
    return popup;
}

QCoro::Task<void> ExportPopup::show(QWidget *context, ExportPopupArgs args, ExportPopupServices services)
{
    QPointer<ExportPopup> popup = open(context, std::move(args), std::move(services));
    if (!popup)
        co_return;
    ui::Completion done;
    // Either signal ends the wait. Both lambdas hold copies of the completion, so the copies must
    // share one state. In the usual course closed() comes first and destroyed() follows, so
    // complete() has to accept a second call.
    QObject::connect(popup, &ExportPopup::closed, popup, [done]() mutable { done.complete(QVariant()); });
    QObject::connect(popup, &QObject::destroyed, [done]() mutable { done.complete(QVariant()); });
    co_await done.wait();
}

// args has already been moved from when m_session is set, so the session is read from m_args,
// which must be declared before it.
ExportPopup::ExportPopup(ExportPopupArgs args, ExportPopupServices services)
    : m_args(std::move(args)), m_services(services.withDefaults()), m_session(m_args.session)
{
    setObjectName(QStringLiteral("ExportPopup"));
    setFocusPolicy(Qt::StrongFocus);
    const auto &presets = ExportSpecification::presets();
    // The list of presets must not be empty. isCustom() goes by the preset's name, so if the last
    // one had another name the option dropdowns would start disabled.
    m_selectedIndex = int(presets.size()) - 1; // "Custom"
    const ExportSpecification &custom = presets.back();
    m_format = custom.extension;
    m_formatText = custom.extension;
    m_sampleRateText = custom.sampleRate;
    // One text serves as bitrate or bit depth, and the format decides how it is read. The preset's
    // bitrate comes first, then its bit depth, then an empty text.
    m_bitrateOrBitsText = custom.bitrate.value_or(custom.bitDepth.value_or(QString()));
    m_loudnessText = custom.lufsTarget;
    // Has to come before the connections and refresh(), which use the controls without testing for
    // null.
    build();

    for (ExportProgressModel *service : {static_cast<ExportProgressModel *>(m_services.audio),
                                         static_cast<ExportProgressModel *>(m_services.cutList)}) {
        // Progress steps refresh the bar alone, so a running export does not keep resetting the
        // option controls and the tab order. With this popup as the context, the connections end
        // when it is destroyed.
        connect(service, &ExportProgressModel::progressChanged, this, [this] { refreshBottomBar(); });
        connect(service, &ExportProgressModel::isExportingChanged, this, [this] { refreshBottomBar(); });
        connect(service, &ExportProgressModel::isPreparingChanged, this, [this] { refreshBottomBar(); });
    }
    refresh();
    loadStoredVideo();
}

void ExportPopup::followWindowTheme()
{
    // Built before it had a window, the popup's controls took the default
    // colours; they are told the window's theme now, and follow its changes.
    ThemeManager::adoptWindowChild(this);
    // A window without a theme manager counts as dark.
    const ThemeManager *manager = ThemeManager::of(this);
    ThemeChangeEvent change(manager ? manager->brightness() : Brightness::dark);
    // findChildren() leaves out the popup itself, which is why refresh() is called for it below.
    for (QWidget *w : findChildren<QWidget *>())
        QCoreApplication::sendEvent(w, &change);
    refresh();
}

bool ExportPopup::event(QEvent *event)
{
    // The tabs get their colours as values in their config, so a change of theme has to write them
    // again.
    if (event->type() == ThemeChangeEvent::type())
        refresh();
    return QWidget::event(event);
}

ExportPopup::~ExportPopup()
{
    // A popup deleted without dismiss(), for example along with its parent, still reports
    // closed(), or a caller waiting in show() would not go on. The flag is set first, so a slot
    // that calls dismiss() gets an immediate return.
    if (!m_closed) {
        m_closed = true;
        emit closed();
    }
}

void ExportPopup::dismiss()
{
    if (m_closed)
        return;
    // Set before the signal goes out, so a slot that calls dismiss() again does nothing.
    m_closed = true;
    // The popup does not keep its overlay entry, so it finds it by comparing widgets.
    if (auto *overlay = OverlayHost::of(this))
        for (OverlayEntry *entry : overlay->entries(OverlayLayer::dialog))
            if (entry->widget() == this) {
                // The signal goes out before the entry is closed, and the method returns right
                // after, so no member is used once close() may have removed the popup.
                emit closed();
                entry->close();
                return;
            }
    // Without an entry the popup has to remove itself. The deletion is deferred because this can
    // run inside an event handler of the popup or a click on one of its buttons.
    emit closed();
    hide();
    deleteLater();
}

// ---- Building --------------------------------------------------------------

void ExportPopup::build()
{
    // Builds the parts that stay the same for the popup's whole life. Texts, choices and values
    // that depend on the state are left empty here and filled in by refresh().
    const ExportPopupLook &look = exportPopupLook();
    m_card = new PopupCard;
    m_card->setObjectName(QStringLiteral("ExportPopupCard"));
    m_card->setParent(this);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(look.padding, look.padding, look.padding, look.padding);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    m_title = popupText(QString(), [](const AppColorsExt &s) { return AppTextStyles::headerS(s.textPrimary); });
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    VeskButtonConfig close;
    close.icon = iconAsset(QStringLiteral("icon_close"));
    close.variant = ButtonVariant::ghost;
    close.size = ButtonSize::small;
    close.tooltip = QStringLiteral("Close");
    close.onPressed = [this] { dismiss(); };
    m_closeButton = new VeskButton(std::move(close));
    m_closeButton->setObjectName(QStringLiteral("export-close"));
    header->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The clip line.
    if (m_args.clipRange) {
        column->addSpacing(look.gap);
        auto *clip = new QHBoxLayout;
        clip->setSpacing(8);
        clip->addWidget(new VeskIcon(iconAsset(QStringLiteral("audio_wave")), VeskIconSize::small));
        clip->addWidget(popupText(QStringLiteral("Exporting selected clip (") + formatExportDuration(m_args.duration, true)
                                 + u')',
                             secondaryStyle()),
                        1);
        column->addLayout(clip);
    }

    // The three tabs.
    column->addSpacing(look.gap);
    VeskSegmentedControlConfig tabs;
    // refresh() gives the tabs the numbers of ExportType as values, so the value converts straight
    // back.
    tabs.onChanged = [this](const QVariant &value) { setExportType(ExportType(value.toInt())); };
    m_tabs = new VeskSegmentedControl(std::move(tabs), nullptr, KitTime{*m_services.clock, *m_services.timers});
    m_tabs->setObjectName(QStringLiteral("export-tabs"));
    column->addWidget(m_tabs);
    column->addSpacing(look.gap);

    // The body: file header, options, divider, bottom bar.
    m_body = new QWidget;
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(look.gap);
    auto *fileHeader = new QHBoxLayout;
    fileHeader->setSpacing(12);
    auto *tile = new PopupIconTile(QString());
    m_fileTile = tile;
    tile->setObjectName(QStringLiteral("export-file-icon"));
    fileHeader->addWidget(tile, 0, Qt::AlignTop);
    auto *nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(4);
    VeskTextFieldConfig field;
    field.hint = defaultFileName();
    field.onChanged = [this](const QString &) { limitFileName(); };
    m_fileName = new VeskTextField(std::move(field));
    m_fileName->setObjectName(QStringLiteral("export-file-name"));
    // The default name is both text and hint, so it can still be seen as the hint after the field
    // is cleared.
    m_fileName->setText(defaultFileName());
    nameColumn->addWidget(m_fileName);
    m_metadata = popupText(QString(), secondaryStyle(), KitText::Mode::elided);
    m_metadata->setObjectName(QStringLiteral("export-metadata"));
    nameColumn->addWidget(m_metadata);
    fileHeader->addLayout(nameColumn, 1);
    body->addLayout(fileHeader);

    m_options = new QStackedWidget;
    // refresh() uses int(m_exportType) as the page index, so the pages must be added in the order
    // of the ExportType numbers.
    m_options->addWidget(buildAudioOptions());
    m_options->addWidget(buildTranscriptOptions());
    m_options->addWidget(buildTimelineOptions());
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The options scroll by wheel and follow the keyboard focus; no bar is drawn.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport, the scroll area nor the stack fills its background, so the card's
    // surface shows through behind the options.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    // The scroll area itself is no stop for the Tab key; the controls inside it are.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(m_options);
    m_options->setAutoFillBackground(false);
    body->addWidget(scroll, 1);
    body->addWidget(new PopupDivider);

    auto *bar = new QWidget;
    // The buttons and the progress bar take turns in this row, and the fixed height keeps it from
    // moving when refreshBottomBar() swaps them.
    bar->setFixedHeight(look.bottomBarHeight);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_buttons = new QWidget;
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    const AppLocalizations &l10n = AppLocalizations::of(this);
    VeskButtonConfig cancel;
    cancel.label = l10n.cancel();
    cancel.variant = ButtonVariant::outlined;
    cancel.size = ButtonSize::small;
    cancel.onPressed = [this] { dismiss(); };
    m_cancelButton = new VeskButton(std::move(cancel));
    m_cancelButton->setObjectName(QStringLiteral("export-cancel"));
    VeskButtonConfig exportButton;
    exportButton.label = QStringLiteral("Export");
    exportButton.variant = ButtonVariant::primary;
    exportButton.size = ButtonSize::small;
    exportButton.onPressed = [this] { runExport(); };
    m_exportButton = new VeskButton(std::move(exportButton));
    m_exportButton->setObjectName(QStringLiteral("export-run"));
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_exportButton);
    barLayout->addWidget(m_buttons, 1);
    m_progress = new MiniProgressBar(QString(), std::nullopt, look.progressGlide, nullptr,
                                     KitTime{*m_services.clock, *m_services.timers});
    m_progress->setObjectName(QStringLiteral("export-progress"));
    barLayout->addWidget(m_progress, 1);
    body->addWidget(bar);
    column->addWidget(m_body);

    // The keyboard walks the popup top to bottom.
    setTabOrder(m_fileName->input(), m_tabs);
    // Focus given to the popup itself goes to the file name field. The rest of the tab order
    // depends on the shown tab and is set in refresh().
    setFocusProxy(m_fileName->input());
}

QWidget *ExportPopup::buildAudioOptions()
{
    const ExportPopupLook &look = exportPopupLook();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(look.rowSpacing);

    VeskDropdownConfig<int> preset;
    const auto &presets = ExportSpecification::presets();
    // An item's value is its index in presets(), the number that selectPreset() takes and
    // m_selectedIndex holds.
    for (int i = 0; i < int(presets.size()); ++i)
        preset.items.push_back({i, presets[std::size_t(i)].platform});
    preset.width = look.dropdownWidth;
    m_presetDropdown = new VeskDropdown<int>(std::move(preset));
    m_presetDropdown->setFixedWidth(look.dropdownWidth);
    m_presetDropdown->setObjectName(QStringLiteral("export-preset"));
    column->addWidget(popupOptionRow(popupText(QStringLiteral("Preset"), primaryLabel()), m_presetDropdown));

    // Starts with an empty config: refreshAudio() supplies the choices, the value and the
    // callback, since they change with the format and the preset.
    auto dropdown = [&](const char *name) {
        auto *d = new VeskDropdown<QString>(VeskDropdownConfig<QString>{});
        d->setFixedWidth(look.dropdownWidth);
        d->setObjectName(QString::fromLatin1(name));
        return d;
    };
    m_sampleRateDropdown = dropdown("export-sample-rate");
    column->addWidget(popupOptionRow(popupText(QStringLiteral("Sample Rate"), primaryLabel()), m_sampleRateDropdown));
    m_formatDropdown = dropdown("export-format");
    column->addWidget(popupOptionRow(popupText(QStringLiteral("Audio Format"), primaryLabel()), m_formatDropdown));
    m_bitsDropdown = dropdown("export-bits");
    // Kept as a member because its wording changes between "Bitrate" and "Bit Depth" with the
    // format.
    m_bitsLabel = popupText(QString(), primaryLabel());
    column->addWidget(popupOptionRow(m_bitsLabel, m_bitsDropdown));
    m_loudnessDropdown = dropdown("export-loudness");
    column->addWidget(popupOptionRow(popupText(QStringLiteral("Loudness Level"), primaryLabel()), m_loudnessDropdown));

    m_spatialNote = new QWidget;
    auto *note = new QHBoxLayout(m_spatialNote);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(8);
    note->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_spatial")), VeskIconSize::small), 0, Qt::AlignTop);
    note->addWidget(popupText(AppLocalizations::of(this).exportSpatialAudioNote(), secondaryStyle(), KitText::Mode::wrapped),
                    1);
    column->addWidget(m_spatialNote);
    // Takes the spare height, so the rows stay together at the top.
    column->addStretch(1);
    return page;
}

// ---- Refreshing ------------------------------------------------------------

void ExportPopup::refresh()
{
    // Carries the whole state to the controls. The methods that change a choice write the members
    // first and then call this, so it must not change a choice itself.
    m_title->setText(m_args.clipRange ? QStringLiteral("Export selection") : QStringLiteral("Export"));
    // Starts from the present config so that the callback set in build() is kept.
    VeskSegmentedControlConfig tabs = m_tabs->config();
    const AppColorsExt set = AppColorsContext::colors(this);
    tabs.value = int(m_exportType);
    // With a clip range the flag is false for Transcript and Timeline, in line with
    // setExportType(), which refuses both in that case.
    tabs.options = {{int(ExportType::audio), QStringLiteral("Audio"), true},
                    {int(ExportType::transcription), QStringLiteral("Transcript"), !m_args.clipRange},
                    {int(ExportType::cutList), QStringLiteral("Timeline"), !m_args.clipRange}};
    tabs.selectedColor = set.segmentedSelectedBg();
    tabs.backgroundColor = set.segmentedTrackBg();
    tabs.selectedTextColor = set.textPrimary;
    tabs.textColor = set.textSecondary;
    m_tabs->setConfig(std::move(tabs));

    // The body has one height for the timeline and another for the other two tabs, so the card is
    // centred again at the end.
    m_body->setFixedHeight(m_exportType == ExportType::cutList ? timelineBodyHeight : bodyHeight);
    static_cast<PopupIconTile *>(m_fileTile)->setAsset(iconAsset(m_exportType == ExportType::audio ? QStringLiteral("audio_wave")
                                                          : m_exportType == ExportType::transcription
                                                              ? QStringLiteral("icon_document")
                                                              : QStringLiteral("icon_equalizer_square")));
    m_metadata->setText(metadataText());
    m_options->setCurrentIndex(int(m_exportType));
    // The stack is as tall as the shown tab, so the options scroll only when that tab does not fit.
    for (int i = 0; i < m_options->count(); ++i)
        m_options->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                            i == int(m_exportType) ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Has to follow the loop, because the stack's size hint leaves out pages whose policy is
    // Ignored.
    m_options->adjustSize();
    refreshAudio();
    refreshTranscript();
    refreshTimeline();
    refreshBottomBar();

    // Tab order: name, tabs, the shown tab's controls, then the bar and the close button.
    QList<QWidget *> order{m_fileName->input(), m_tabs};
    for (QWidget *w : m_options->currentWidget()->findChildren<QWidget *>())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    order << m_cancelButton << m_exportButton << m_closeButton;
    // setTabOrder() links only two widgets, so the chain is made of overlapping pairs: name to
    // tabs, tabs to the first control, and so on. It is laid again at each refresh because the
    // shown page may have changed.
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    centreCard();
}

void ExportPopup::refreshAudio()
{
    const ExportPopupLook &look = exportPopupLook();
    const bool custom = isCustom();
    VeskDropdownConfig<int> preset = m_presetDropdown->config();
    preset.value = m_selectedIndex;
    preset.onChanged = [this](const int &index) { selectPreset(index); };
    m_presetDropdown->setConfig(std::move(preset));

    auto fill = [&](VeskDropdown<QString> *dropdown, const QStringList &choices, const QString &value,
                    std::function<void(const QString &)> onChanged) {
        // A new config replaces the old one whole, so the choices of the previous format do not
        // linger in the bits dropdown.
        VeskDropdownConfig<QString> config;
        config.items = itemsOf(choices);
        config.value = shownChoice(value, choices);
        config.width = look.dropdownWidth;
        // The options can be edited only under the Custom preset; under the others the dropdowns
        // just show the preset's values.
        config.enabled = custom;
        config.onChanged = std::move(onChanged);
        dropdown->setConfig(std::move(config));
    };
    const bool mp3 = m_format == QStringLiteral(".mp3");
    fill(m_sampleRateDropdown, ExportSpecification::allSampleRates(), m_sampleRateText,
         [this](const QString &v) { chooseSampleRate(v); });
    fill(m_formatDropdown, ExportSpecification::allFormats(), m_formatText, [this](const QString &v) { chooseFormat(v); });
    fill(m_bitsDropdown, mp3 ? kMp3Bitrates : ExportSpecification::allBits(), m_bitrateOrBitsText,
         [this](const QString &v) { chooseBitrateOrBits(v); });
    fill(m_loudnessDropdown, ExportSpecification::allLufsTargets(), m_loudnessText,
         [this](const QString &v) { chooseLoudness(v); });
    m_bitsLabel->setText(mp3 ? QStringLiteral("Bitrate") : QStringLiteral("Bit Depth"));
    m_spatialNote->setVisible(m_session && m_session->state().spatialEnabled);
}

void ExportPopup::refreshBottomBar()
{
    const AudioExportService &audio = *m_services.audio;
    const CutListExportService &cutList = *m_services.cutList;
    const AppLocalizations &l10n = AppLocalizations::of(this);
    bool showProgress = false;
    // A tab shows the progress of its own service alone. While a timeline export runs, the audio
    // tab still shows its buttons, and the transcript tab has no progress bar at any time.
    if (m_exportType == ExportType::audio && audio.isExporting()) {
        showProgress = true;
        m_progress->setLabel(audio.isPreparing() ? QStringLiteral("Preparing export...") : l10n.exporting());
        // While the export is being prepared the bar gets no value, which is different from a
        // progress of 0.
        m_progress->setProgress(audio.isPreparing() ? std::nullopt : std::optional<double>(audio.progress()));
    } else if (m_exportType == ExportType::cutList && cutList.isExporting()) {
        showProgress = true;
        m_progress->setLabel(cutList.isPreparing() ? QStringLiteral("Preparing export…")
                                                   : QStringLiteral("Exporting timeline…"));
        m_progress->setProgress(cutList.isPreparing() ? std::nullopt : std::optional<double>(cutList.progress()));
    }
    m_progress->setVisible(showProgress);
    m_buttons->setVisible(!showProgress);
}

QString ExportPopup::metadataText() const
{
    switch (m_exportType) {
    case ExportType::audio: {
        // Drops the dot of the extension, so ".mp3" is shown as "MP3".
        const QString format = m_formatText.startsWith(u'.') ? m_formatText.mid(1) : m_formatText;
        const bool mp3 = m_formatText == QStringLiteral(".mp3");
        // Of bit depth and bitrate only the one that fits the format is passed and the other is 0.
        // "24-bit" at "48,000 Hz" in a format other than .mp3 passes 24, 0 and 48000; "192 kbps"
        // in .mp3 passes 0 and 192.
        const qint64 bytes = estimateAudioExportBytes({mp3 ? 0 : parseBitDepth(m_bitrateOrBitsText),
                                                       mp3 ? parseBitrateKbps(m_bitrateOrBitsText) : 0, m_args.duration,
                                                       mp3, parseSampleRate(m_sampleRateText)});
        // An estimate of 0 is shown as "--" and not as a size.
        const QString size = bytes == 0 ? QStringLiteral("--") : formatBytes(bytes);
        return format.toUpper() + QStringLiteral(" • ") + formatExportDuration(m_args.duration, bool(m_args.clipRange))
            + QStringLiteral(" • ") + size;
    }
    case ExportType::transcription: return m_transcriptionFormat;
    case ExportType::cutList: break;
    }
    return QStringLiteral("OTIO Bundle");
}

void ExportPopup::centreCard()
{
    if (!m_card)
        return;
    // The layout gives no positive height when none of its items depends on the width; the card's
    // size hint is used then.
    const int height = m_card->layout()->totalHeightForWidth(cardWidth) > 0
        ? m_card->layout()->totalHeightForWidth(cardWidth)
        : m_card->sizeHint().height();
    // The top is held at 0 or more: a card of 620 in a window of 500 would start at -60, and its
    // title and close button would be out of reach. The part that does not fit is cut off at the
    // bottom instead.
    m_card->setGeometry((width() - cardWidth) / 2, std::max(0, (this->height() - height) / 2), cardWidth, height);
}

void ExportPopup::limitFileName()
{
    QLineEdit *input = m_fileName->input();
    const QString current = input->text();
    // Counts what a reader sees as one character, so an accented letter or an emoji made of
    // several code units counts once and is not cut in half.
    const auto [count, cut] = graphemes(current, fileNameMaxCharacters);
    // This also ends the recursion: if setText() below leads back here through onChanged, the
    // shortened text is within the limit.
    if (count <= fileNameMaxCharacters)
        return;
    // Further typing is cut off.
    const int cursor = input->cursorPosition();
    // setText() moves the cursor to the end, so the position read before is put back, or the new
    // end if it lay beyond the cut.
    input->setText(current.left(cut));
    input->setCursorPosition(std::min<int>(cursor, int(cut)));
}

// ---- State -----------------------------------------------------------------

QString ExportPopup::fileName() const { return m_fileName->text(); }

QString ExportPopup::defaultFileName() const { return defaultExportFileName(m_args.compositionName, m_args.title); }

bool ExportPopup::isCustom() const
{
    // Goes by the preset's name, not its place in the list; an index outside the list counts as
    // not custom.
    const auto &presets = ExportSpecification::presets();
    return m_selectedIndex >= 0 && m_selectedIndex < int(presets.size())
        && presets[std::size_t(m_selectedIndex)].platform == QStringLiteral("Custom");
}

void ExportPopup::setExportType(ExportType type)
{
    // Checked here as well as in the tabs' options, so a call from elsewhere cannot leave audio
    // while a clip range is set.
    if (m_args.clipRange && type != ExportType::audio)
        return;
    if (type == m_exportType)
        return;
    m_exportType = type;
    refresh();
}

void ExportPopup::selectPreset(int index)
{
    const auto &presets = ExportSpecification::presets();
    // An index outside the list leaves every choice as it was.
    if (index < 0 || index >= int(presets.size()))
        return;
    const ExportSpecification &p = presets[std::size_t(index)];
    // All options are taken from the preset, so values picked under Custom are overwritten and do
    // not come back on a return to it.
    m_selectedIndex = index;
    m_format = p.extension;
    m_formatText = p.extension;
    m_sampleRateText = p.sampleRate;
    m_bitrateOrBitsText = p.bitrate.value_or(p.bitDepth.value_or(QString()));
    m_loudnessText = p.lufsTarget;
    refresh();
}

void ExportPopup::chooseFormat(const QString &format)
{
    m_formatText = format;
    m_format = format;
    // The old text may belong to the other kind of value: "24-bit" kept for .mp3 would be read as
    // the default of 192 kbps. The first choice of the new list is taken instead, 128 kbps for
    // .mp3. This happens at every choice of a format, also between two that both use bit depths.
    m_bitrateOrBitsText = format == QStringLiteral(".mp3") ? kMp3Bitrates.first() : ExportSpecification::allBits().first();
    refresh();
}

void ExportPopup::chooseSampleRate(const QString &rate)
{
    m_sampleRateText = rate;
    refresh();
}

void ExportPopup::chooseBitrateOrBits(const QString &value)
{
    m_bitrateOrBitsText = value;
    refresh();
}

void ExportPopup::chooseLoudness(const QString &value)
{
    m_loudnessText = value;
    refresh();
}

std::optional<qint64> ExportPopup::exportCommitId() const
{
    // A commit named in the arguments wins over the session's current one. With neither a commit
    // nor a session the result is empty.
    if (m_args.commitId)
        return m_args.commitId;
    return m_session ? m_session->state().currentCommitId : std::nullopt;
}

void ExportPopup::showToast(const QString &message, VeskToastType type, std::optional<QString> title)
{
    // The callback is copied before the call, so the function being run stays alive even if it
    // leads to the popup's deletion.
    const auto toast = m_services.toast;
    toast({message, std::move(title), type});
}

// ---- Events ----------------------------------------------------------------

void ExportPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The barrier covers the whole popup and the shadow is drawn on top of it. The card is a child
    // widget, so it is painted after both and hides the shadow's inner part.
    p.fillRect(rect(), set.modalBarrier);
    ShadowPainter::paint(p, QRectF(m_card->geometry()), exportPopupLook().cardRadius, set.dialogShadow());
}

void ExportPopup::resizeEvent(QResizeEvent *) { centreCard(); }

void ExportPopup::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    centreCard();
}

void ExportPopup::mousePressEvent(QMouseEvent *event)
{
    // Accepted wherever it lands, so the press does not travel on to a parent widget. A press on
    // an empty part of the card can arrive here too, which is why the card's area is tested before
    // closing.
    event->accept();
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
}

void ExportPopup::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the popup only without a modifier; with one it goes on to QWidget below.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        dismiss();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier, which would otherwise make it count as
    // a modified key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        event->accept();
        // Either service being busy blocks a new export, whichever tab is shown. Enter is still
        // accepted then, so it does nothing instead of reaching a parent widget.
        if (!m_services.audio->isExporting() && !m_services.cutList->isExporting())
            runExport();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvane
