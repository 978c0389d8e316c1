/*
 * Shows a column of level faders, one per speaker, or a placeholder while loading or when there
 * are no speakers. New data either updates the existing faders in place or, when the rows differ,
 * rebuilds the column. m_faders and m_data.speakers run in parallel, and the notifier connections
 * capture that shared index, so the three must be replaced together. Gain values flow in through
 * refreshFader and out through the speaker's own callbacks.
 */
#include "editor_ui/panels/mixer_panel.h"

#include "editor_ui/panels/gain_fader.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/progress_spinner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane::ui {

SharedMixerPanel::SharedMixerPanel(MixerPanelData data, KitTime time, QWidget *parent)
    : QWidget(parent), m_data(std::move(data)), m_time(time)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    rebuild();
}

void SharedMixerPanel::setData(MixerPanelData data)
{
    // The same speakers again (a new meter level, a new gain): the faders are
    // updated in place, so a drag in progress carries on.
    bool sameRows = !data.isLoading && !m_data.isLoading && data.speakers.size() == m_data.speakers.size()
                    && int(data.speakers.size()) == faderCount() && faderCount() > 0;
    // This has to run before m_data is overwritten, as it compares the old rows with the new. The
    // notifier is part of the test because the connections made in rebuild() belong to the old
    // one. Speakers in a new order count as different rows.
    for (size_t i = 0; sameRows && i < data.speakers.size(); ++i)
        sameRows = data.speakers[i].speakerId == m_data.speakers[i].speakerId
                   && data.speakers[i].name == m_data.speakers[i].name
                   && data.speakers[i].color == m_data.speakers[i].color
                   && data.speakers[i].gainNotifier == m_data.speakers[i].gainNotifier;
    m_data = std::move(data);
    if (!sameRows) {
        rebuild();
        return;
    }
    for (int i = 0; i < faderCount(); ++i) {
        const MixerSpeakerData &s = m_data.speakers[size_t(i)];
        // Starting from the fader's present configuration keeps its range, label and header; here
        // the callbacks change, and refreshFader then sets value and meter level.
        ControlSliderConfig c = m_faders[size_t(i)]->config();
        c.onChanged = s.onGainChanged;
        c.onChangeEnd = s.onGainChangeEnd;
        m_faders[size_t(i)]->setConfig(std::move(c));
        refreshFader(i);
    }
}

ControlSlider *SharedMixerPanel::faderAt(int index) const
{
    return index >= 0 && index < faderCount() ? m_faders[size_t(index)] : nullptr;
}

void SharedMixerPanel::rebuild()
{
    // The old connections carry row indexes, so they are cut before the faders they refer to are
    // dropped.
    for (const auto &c : m_listeners)
        disconnect(c);
    m_listeners.clear();
    m_faders.clear();
    m_placeholder = nullptr;
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0))
        delete item; // the widgets themselves are retired below
    // m_faders and m_placeholder were emptied above, so faderAt() and placeholder() cannot hand
    // out a retired widget.
    retireChildren(this);

    if (m_data.isLoading) {
        auto *spinner = new ProgressSpinner(ProgressSpinnerSize::small, std::nullopt, nullptr, m_time);
        spinner->setFixedSize(20, 20);
        auto *box = new QWidget(this);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 24, 0, 24);
        boxLayout->addStretch();
        boxLayout->addWidget(spinner);
        boxLayout->addStretch();
        column->addWidget(box);
        m_placeholder = box;
        return;
    }
    if (m_data.speakers.empty()) {
        auto *label = new QLabel(QStringLiteral("No speakers detected"), this);
        const AppColorsExt set = AppColorsContext::colors(this);
        label->setFont(AppTextStyles::bodyRegularS().font());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, set.textSecondary);
        label->setPalette(palette);
        label->setContentsMargins(0, 24, 0, 24);
        column->addWidget(label);
        m_placeholder = label;
        return;
    }
    for (size_t i = 0; i < m_data.speakers.size(); ++i) {
        const MixerSpeakerData &s = m_data.speakers[i];
        auto *header = new GainFaderHeader({s.name, s.initials, s.color, s.isUnlinked, QString(), 8});
        auto *fader = new ControlSlider({}, m_time.clock, m_time.timers, this);
        // A notifier, when there is one, takes precedence over the plain gainDb; refreshFader
        // follows the same rule.
        fader->setConfig(gainFaderConfig(s.gainNotifier ? s.gainNotifier->value() : s.gainDb,
                                         s.name + QStringLiteral(" level"), s.onGainChanged, s.onGainChangeEnd,
                                         header));
        m_faders.push_back(fader);
        column->addWidget(fader);
        if (s.gainNotifier) {
            const int index = int(i);
            m_listeners.push_back(connect(s.gainNotifier.data(), &ChangeNotifier::changed, this,
                                          [this, index] { refreshFader(index); }));
        }
        // gainFaderConfig carries no meter level, so this call supplies the first one.
        refreshFader(int(i));
    }
    column->addStretch();
}

// Also runs from a notifier's signal. The index is checked by faderAt, and a row without a fader
// is skipped.
void SharedMixerPanel::refreshFader(int index)
{
    ControlSlider *fader = faderAt(index);
    if (!fader)
        return;
    const MixerSpeakerData &s = m_data.speakers[size_t(index)];
    ControlSliderConfig c = fader->config();
    c.value = s.gainNotifier ? s.gainNotifier->value() : s.gainDb;
    c.meterLevel = s.level;
    fader->setConfig(std::move(c));
}

} // namespace corvane::ui
