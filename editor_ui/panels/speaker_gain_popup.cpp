/*
 * Shows one speaker's gain on a fader and reports the user's edits through callbacks. Slider moves
 * pass through applyLive and applyCommit to the caller, while outside changes arrive from the
 * notifier and move the fader silently. Both paths share m_gainDb, and rebuildSlider pushes it to
 * the slider after a change. The open function awaits a fresh reading before it builds the popup.
 */
#include "editor_ui/panels/speaker_gain_popup.h"

#include "corvane/app_logger.h"
#include "editor_ui/panels/gain_fader.h"
#include "editor_ui/views/control_slider.h"

#include <QVBoxLayout>

#include <algorithm>

namespace corvane::ui {

SpeakerGainPopup::SpeakerGainPopup(SpeakerGainPopupConfig config, KitTime time, QWidget *parent)
    : PopoverBackground(new QWidget, {panelWidth, QMargins(16, 16, 16, 16), std::nullopt}, parent),
      m_config(std::move(config))
{
    setObjectName(QStringLiteral("SpeakerGainPopup"));
    // A reading taken before opening wins over the notifier, and 0 dB is used when there is
    // neither.
    m_gainDb = m_config.initialGainDb.value_or(m_config.gainNotifier ? m_config.gainNotifier->value() : 0.0);
    auto *layout = new QVBoxLayout(child());
    layout->setContentsMargins(0, 0, 0, 0);
    m_header = new GainFaderHeader({});
    m_slider = new ControlSlider({}, time.clock, time.timers, child());
    layout->addWidget(m_slider);
    rebuildSlider();
    follow();
}

SpeakerGainPopup::~SpeakerGainPopup() { disconnect(m_listener); }

// The shown gain is reloaded only when the notifier is a different object, and initialGainDb is
// not looked at again. m_config must be replaced before follow(), which connects to the notifier
// stored there.
void SpeakerGainPopup::setConfig(SpeakerGainPopupConfig config)
{
    const bool newNotifier = config.gainNotifier != m_config.gainNotifier;
    m_config = std::move(config);
    if (newNotifier) {
        follow();
        if (m_config.gainNotifier && m_config.gainNotifier->value() != m_gainDb)
            m_gainDb = m_config.gainNotifier->value();
    }
    rebuildSlider();
}

QString SpeakerGainPopup::initials() const { return speakerInitials(m_config.name); }

void SpeakerGainPopup::follow()
{
    // Dropping the old link first keeps a single listener; with a null notifier the popup then
    // follows nothing.
    disconnect(m_listener);
    if (m_config.gainNotifier)
        m_listener = connect(m_config.gainNotifier.data(), &ChangeNotifier::changed, this,
                             [this] { onNotifierChanged(); });
}

void SpeakerGainPopup::onNotifierChanged()
{
    // The caller applied or reverted a value, or an undo changed the gain:
    // the fader moves without reporting anything.
    if (!m_config.gainNotifier || m_config.gainNotifier->value() == m_gainDb)
        return;
    m_gainDb = m_config.gainNotifier->value();
    rebuildSlider();
}

// m_gainDb is set before the callback runs, so a caller that writes the same value into the
// notifier is ignored by onNotifierChanged. With the default range of -60 to 6, an input of 9 is
// shown and reported as 6.
void SpeakerGainPopup::applyLive(double db)
{
    m_gainDb = std::clamp(db, m_config.minDb, m_config.maxDb);
    rebuildSlider();
    if (m_config.onChanged) {
        // The callback may call setConfig, which replaces m_config.onChanged; the local copy keeps
        // the running function alive.
        const auto onChanged = m_config.onChanged;
        onChanged(m_gainDb);
    }
}

void SpeakerGainPopup::applyCommit(double db)
{
    if (m_config.onChangeEnd) {
        const auto onChangeEnd = m_config.onChangeEnd;
        onChangeEnd(std::clamp(db, m_config.minDb, m_config.maxDb));
    }
}

void SpeakerGainPopup::rebuildSlider()
{
    m_header->setConfig({m_config.name, initials(), m_config.color, m_config.isUnknown, QString(), 8});
    m_slider->setConfig(gainFaderConfig(
        m_gainDb, m_config.semanticsName + QStringLiteral(" level"), [this](double db) { applyLive(db); },
        [this](double db) { applyCommit(db); }, m_header));
}

QCoro::Task<QPointer<PickerPopover>> openSpeakerGainPopup(QWidget *context, QPoint globalAnchor,
                                                         SpeakerGainPopupConfig config,
                                                         std::function<QCoro::Task<std::optional<double>>()> readGain,
                                                         PickerPopoverConfig popover, KitTime time)
{
    // The context widget can be destroyed while the read is suspended, and the guard then turns
    // null.
    const QPointer<QWidget> guard(context);
    std::optional<double> read;
    if (readGain) {
        try {
            read = co_await readGain();
        } catch (const std::exception &error) {
            AppLogger::warning(QStringLiteral("SpeakerGainPopup: reading the gain failed"),
                               QString::fromUtf8(error.what()));
        }
    }
    if (!guard)
        co_return QPointer<PickerPopover>();
    // This overwrites an initialGainDb set by the caller, even when there was no reading.
    config.initialGainDb = read;
    auto *content = new SpeakerGainPopup(std::move(config), time);
    auto *picker = new PickerPopover(guard.data(), content, PopoverTarget::at(globalAnchor, QSize(1, 1)),
                                     std::move(popover));
    picker->setDeleteWhenClosed(true);
    picker->show();
    co_return QPointer<PickerPopover>(picker);
}

} // namespace corvane::ui
