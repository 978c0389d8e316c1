#pragma once

#include "corvane/notifier.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/picker_popover.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

namespace corvane::ui {

class ControlSlider;
class GainFaderHeader;

struct SpeakerGainPopupConfig {
    QString name;
    QColor color;
    // The speaker's gain in dB; the popup shows it and follows it.
    QPointer<RealNotifier> gainNotifier;
    std::function<void(double db)> onChanged;    // live
    std::function<void(double db)> onChangeEnd;  // final
    bool isUnknown = false;
    double minDb = -60;
    double maxDb = 6;
    QString semanticsName;
    // The gain read from the engine just before opening; shown in place of
    // the notifier's value until the notifier changes.
    std::optional<double> initialGainDb;
};

// One speaker's level: a 330 px popover panel holding one fader with the
// speaker's initials and name above it. It only reports values; the caller
// applies them.
class SpeakerGainPopup : public PopoverBackground {
    Q_OBJECT
public:
    static constexpr int panelWidth = 330;

    explicit SpeakerGainPopup(SpeakerGainPopupConfig config, KitTime time = KitTime::system(),
                              QWidget *parent = nullptr);
    ~SpeakerGainPopup() override;

    const SpeakerGainPopupConfig &config() const { return m_config; }
    void setConfig(SpeakerGainPopupConfig config);

    double shownGainDb() const { return m_gainDb; }
    QString initials() const;
    ControlSlider *slider() const { return m_slider; }
    GainFaderHeader *header() const { return m_header; }

private:
    void follow();
    void onNotifierChanged();
    void applyLive(double db);
    void applyCommit(double db);
    void rebuildSlider();

    SpeakerGainPopupConfig m_config;
    double m_gainDb = 0;
    ControlSlider *m_slider = nullptr;
    GainFaderHeader *m_header = nullptr;
    QMetaObject::Connection m_listener;
};

// Reads the speaker's gain, then opens its popup at a point of the window's
// overlay. The popup never opens on a placeholder: when the read fails or
// gives nothing it starts from the notifier's value. Nothing opens when the
// context widget went away during the read; the popover deletes itself
// when closed.
QCoro::Task<QPointer<PickerPopover>> openSpeakerGainPopup(QWidget *context, QPoint globalAnchor,
                                                         SpeakerGainPopupConfig config,
                                                         std::function<QCoro::Task<std::optional<double>>()> readGain,
                                                         PickerPopoverConfig popover = {},
                                                         KitTime time = KitTime::system());

} // namespace corvane::ui
