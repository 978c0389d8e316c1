#pragma once

// The four looping line icons of the import pipeline's steps (uploading,
// converting, transcribing and packaging): each paints its glyph for a loop
// phase from 0 up to 1 and repeats over its own period.

#include "app/app_export.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <chrono>
#include <utility>

class QPainter;

namespace corvane {

enum class PipelineIconKind { uploading, converting, transcribing, packaging };

struct PipelineIconLook {
    std::chrono::milliseconds period;
    double glyphBox;    // the glyph's square in glyph units
    double strokeWidth; // in glyph units
};
CORVANE_APP_EXPORT const PipelineIconLook &pipelineIconLook(PipelineIconKind kind);

// Where the parts of each glyph are at loop phase t (0 <= t < 1).
struct UploadArrowPose {
    double dy;      // vertical offset of the arrow, glyph units
    double opacity; // 0..1
};
CORVANE_APP_EXPORT UploadArrowPose uploadArrowPose(double t);
CORVANE_APP_EXPORT std::array<double, 7> equalizerHalfHeights(double t);
// Lengths of the upper and lower animated playlist rows.
CORVANE_APP_EXPORT std::pair<double, double> playlistRowLengths(double t);
CORVANE_APP_EXPORT double playSignScale(double t);
struct SparklePose {
    double scale;
    double rotation; // radians
};
// The big sparkle, then the small one.
CORVANE_APP_EXPORT std::pair<SparklePose, SparklePose> sparklePoses(double t);

// The pen of a stroke: round caps and joins, the colour with its alpha set to
// the opacity (clamped to 0..1).
CORVANE_APP_EXPORT QColor pipelineStrokeColor(const QColor &color, double opacity = 1.0);

// Paints the glyph of `kind` at phase t into a square of `edge` logical pixels
// at the painter's origin.
CORVANE_APP_EXPORT void paintPipelineIcon(QPainter &painter, PipelineIconKind kind, double edge, double t,
                                          const QColor &color);

// A square icon that loops its glyph over the kind's period, forward only,
// from phase 0 when built until it is destroyed.
class CORVANE_APP_EXPORT LoopingIcon : public QWidget {
    Q_OBJECT
public:
    LoopingIcon(PipelineIconKind kind, double size, QColor color, QWidget *parent = nullptr,
                ui::KitTime time = ui::KitTime::system());
    ~LoopingIcon() override;

    PipelineIconKind kind() const { return m_kind; }
    double phase() const { return m_controller.value(); }
    bool isLooping() const { return m_controller.isRepeating(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PipelineIconKind m_kind;
    double m_size;
    QColor m_color;
    ui::AnimationController m_controller;
};

// One step's icon: a looping icon of that kind.
template<PipelineIconKind Kind>
class StepIcon final : public LoopingIcon {
public:
    StepIcon(double size, QColor color, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system())
        : LoopingIcon(Kind, size, color, parent, time)
    {
    }
};

// A cloud with an arrow that rises and fades.
using UploadingIcon = StepIcon<PipelineIconKind::uploading>;
// Seven equaliser bars inside a rounded square.
using ConvertingIcon = StepIcon<PipelineIconKind::converting>;
// A playlist whose middle rows swing beside a pulsing play sign.
using TranscribingIcon = StepIcon<PipelineIconKind::transcribing>;
// A frame with a big and a small sparkle that twinkle in turn.
using PackagingIcon = StepIcon<PipelineIconKind::packaging>;

} // namespace corvane
