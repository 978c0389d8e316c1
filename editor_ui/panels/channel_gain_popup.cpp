/*
 * Shows a titled level fader in a popover and passes its changes on. Slider movement enters
 * setMusicDb, which stores the level, refreshes the slider and then reports it; the end of a
 * change goes through commitMusicDb, which only reports.
 */
#include "editor_ui/panels/channel_gain_popup.h"

#include "editor_ui/panels/gain_fader.h"
#include "editor_ui/views/control_slider.h"

#include <QVBoxLayout>

namespace corvane::ui {

// The level is read from m_config because the parameter has already been moved from; m_config is
// declared first and so is initialised first.
ChannelGainPopup::ChannelGainPopup(ChannelGainPopupConfig config, KitTime time, QWidget *parent)
    : PopoverBackground(new QWidget, {panelWidth, QMargins(16, 12, 16, 12), std::nullopt}, parent),
      m_config(std::move(config)), m_musicDb(m_config.initialDb)
{
    setObjectName(QStringLiteral("ChannelGainPopup"));
    auto *layout = new QVBoxLayout(child());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_header = new GainFaderHeader({}, child());
    m_header->setConfig({m_config.title, QString(), QColor(), false, m_config.iconAsset, 12});
    m_slider = new ControlSlider({}, time.clock, time.timers, child());
    layout->addWidget(m_header);
    layout->addWidget(m_slider);
    rebuild();
}

void ChannelGainPopup::setConfig(ChannelGainPopupConfig config)
{
    m_config = std::move(config); // the shown value stays the user's
    m_header->setConfig({m_config.title, QString(), QColor(), false, m_config.iconAsset, 12});
    rebuild();
}

void ChannelGainPopup::setMusicDb(double db)
{
    m_musicDb = db;
    rebuild();
    if (m_config.onChanged) {
        // The copy keeps the function alive if the handler calls setConfig and thereby replaces
        // the stored one.
        const auto onChanged = m_config.onChanged;
        onChanged(db);
    }
}

void ChannelGainPopup::commitMusicDb(double db)
{
    if (m_config.onChangeEnd) {
        const auto onChangeEnd = m_config.onChangeEnd;
        onChangeEnd(db);
    }
}

void ChannelGainPopup::rebuild()
{
    // The slider gets the value by copy, so this must run after each change of m_musicDb or the
    // title.
    m_slider->setConfig(gainFaderConfig(
        m_musicDb, m_config.title + QStringLiteral(" level"), [this](double db) { setMusicDb(db); },
        [this](double db) { commitMusicDb(db); }));
}

} // namespace corvane::ui
