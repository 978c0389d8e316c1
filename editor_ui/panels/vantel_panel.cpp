/*
 * Shows a column of knobs, each with a title, a percent pill and a description. The constructor
 * builds the rows empty and then calls setData, which passes each knob's data to apply. Turning a
 * knob only calls the owner's callback, so the pill changes when the owner passes new data to
 * setData.
 */
#include "editor_ui/panels/vantel_panel.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_knob.h"
#include "editor_ui/views/kit_text.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

QString vantelPercentLabel(double value)
{
    // NaN is handled first because clamp would let it through and converting it to int is
    // undefined. For example, 0.426 gives 43% and 1.7 gives 100%.
    const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return QString::number(int(roundHalfAwayFromZero(v * 100))) + QLatin1Char('%');
}

// The value in a small rounded pill.
class VantelPercentPill : public QWidget {
public:
    explicit VantelPercentPill(QWidget *parent) : QWidget(parent) {}
    // A plain field: after writing it, call updateGeometry() and update(), as apply does.
    QString text;
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(AppTextStyles::bodyMediumXS().font());
        // Empty text is measured as "100%", so the pill has a usable width before it is filled.
        // The extra 16 and 4 leave 8 px at each side and 2 px above and below; a text 30.2 px wide
        // gives 31 + 16 = 47.
        return {int(std::ceil(fm.horizontalAdvance(text.isEmpty() ? QStringLiteral("100%") : text))) + 16,
                int(std::ceil(fm.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        const QRectF box = QRectF(rect());
        // A radius of half the height makes the ends full half-circles.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(AppTextStyles::bodyMediumXS().font());
        p.setPen(set.textPrimary);
        p.drawText(box, Qt::AlignCenter, text);
    }
};

SharedVantelPanel::SharedVantelPanel(VantelPanelData data, QWidget *parent) : QWidget(parent), m_data(std::move(data))
{
    setObjectName(QStringLiteral("shared_vantel_panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    for (Row &row : m_rows) {
        row.box = new QWidget(this);
        auto *line = new QHBoxLayout(row.box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(24);
        row.knob = new ControlKnob({}, row.box);
        line->addWidget(row.knob, 0, Qt::AlignTop);
        auto *texts = new QWidget(row.box);
        auto *textColumn = new QVBoxLayout(texts);
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->setSpacing(0);
        auto *titleLine = new QHBoxLayout;
        titleLine->setSpacing(8);
        row.title = new KitText({}, [](const AppColorsExt &set) { return AppTextStyles::bodyMediumM(set.textPrimary); },
                                KitText::Mode::elided, Qt::AlignLeft, texts);
        // The title takes the spare width, which keeps the pill at the right edge.
        titleLine->addWidget(row.title, 1);
        row.pill = new VantelPercentPill(texts);
        titleLine->addWidget(row.pill);
        textColumn->addLayout(titleLine);
        // The gap is a widget rather than layout spacing so that apply can hide it together with
        // the description.
        row.descriptionGap = new QWidget(texts);
        row.descriptionGap->setFixedHeight(4);
        textColumn->addWidget(row.descriptionGap);
        row.description = new KitText(
            {}, [](const AppColorsExt &set) { return AppTextStyles::bodyRegularS(set.textSecondary); },
            KitText::Mode::wrapped, Qt::AlignLeft, texts);
        textColumn->addWidget(row.description);
        // Takes up the height left when the knob is taller than the texts, keeping them at the
        // top.
        textColumn->addStretch(1);
        line->addWidget(texts, 1);
        column->addWidget(row.box);
    }
    column->addStretch(1);
    // setData takes its argument by value, so it moves from a copy and not from m_data into
    // itself.
    setData(m_data);
}

void SharedVantelPanel::setData(VantelPanelData data)
{
    // The order of the three calls below fixes which row shows which knob, and percentText uses
    // the same indices.
    m_data = std::move(data);
    apply(m_rows[0], m_data.deepFloorKnob);
    apply(m_rows[1], m_data.exciterKnob);
    apply(m_rows[2], m_data.clampelKnob);
}

void SharedVantelPanel::apply(Row &row, const VantelKnobData &knob)
{
    // Starting from the current config keeps the settings that are not assigned below.
    ControlKnobConfig c = row.knob->config();
    c.value = knob.value;
    c.min = knob.min;
    c.max = knob.max;
    c.step = knob.step;
    c.size = 72;
    // An empty callback is replaced by one that does nothing, so the knob is always given a
    // callable function.
    c.onChanged = knob.onChanged ? knob.onChanged : [](double) {};
    row.knob->setConfig(std::move(c));
    row.title->setText(knob.title);
    // The label reads the value as a fraction of 1, not of the knob's range: 0.5 shows 50%
    // whatever min and max are.
    row.pill->text = vantelPercentLabel(knob.value);
    // The pill's width depends on its text, so going from 9% to 10% needs a new layout as well as
    // a repaint.
    row.pill->updateGeometry();
    row.pill->update();
    row.description->setText(knob.description);
    const bool hasDescription = !knob.description.isEmpty();
    row.description->setVisible(hasDescription);
    row.descriptionGap->setVisible(hasDescription);
}

// The row must be 0 to 2, in the order used by setData; the index is not checked.
QString SharedVantelPanel::percentText(int row) const { return m_rows[size_t(row)].pill->text; }

} // namespace corvane::ui
