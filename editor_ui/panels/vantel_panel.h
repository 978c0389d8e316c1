#pragma once

// The body of the "VANTEL" tab: one row per macro of the chain, each with a
// rotary knob, the title, the value as a percentage and a line of
// description. It keeps no value of its own and only reports changes.

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

namespace corvane::ui {

class ControlKnob;
class KitText;

struct VantelKnobData {
    QString title;
    QString description; // may be empty
    double value = 0;    // 0..1
    double min = 0;
    double max = 1;
    double step = 0.01;
    std::function<void(double)> onChanged;
};

struct VantelPanelData {
    VantelKnobData deepFloorKnob;
    VantelKnobData exciterKnob;
    VantelKnobData clampelKnob;
};

// "13%" for 0.125: the value clamped to 0..1, in whole percent, halves away from zero.
CORVANE_UI_EXPORT QString vantelPercentLabel(double value);

class SharedVantelPanel : public QWidget {
    Q_OBJECT
public:
    CORVANE_UI_EXPORT explicit SharedVantelPanel(VantelPanelData data, QWidget *parent = nullptr);

    const VantelPanelData &data() const { return m_data; }
    // Updates the rows in place, so a knob being dragged stays the same control.
    CORVANE_UI_EXPORT void setData(VantelPanelData data);

    ControlKnob *knob(int row) const { return m_rows[size_t(row)].knob; }
    CORVANE_UI_EXPORT QString percentText(int row) const;
    KitText *description(int row) const { return m_rows[size_t(row)].description; }
    QWidget *row(int index) const { return m_rows[size_t(index)].box; }

private:
    struct Row {
        QWidget *box = nullptr;
        ControlKnob *knob = nullptr;
        KitText *title = nullptr;
        class VantelPercentPill *pill = nullptr;
        KitText *description = nullptr;
        QWidget *descriptionGap = nullptr;
    };
    void apply(Row &row, const VantelKnobData &knob);

    VantelPanelData m_data;
    std::array<Row, 3> m_rows;
};

} // namespace corvane::ui
