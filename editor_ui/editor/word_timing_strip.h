#pragma once

#include "editor_ui/editor/word_timing_rules.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

struct WordTimingLabel {
    double left = 0;
    double width = 0;
    QString text;
    bool isWord = false;
    double opacity = 1;
    bool operator==(const WordTimingLabel &) const = default;
};

// Everything the strip draws, computed by the dialog.
struct WordTimingStripModel {
    bool loading = true;
    std::optional<QString> error;
    std::shared_ptr<const std::vector<TimelineWaveformSlot>> slotList;
    double slotsStartSecond = 0;
    word_timing::Viewport viewport;
    double wordStartPx = 0;
    double wordEndPx = 0;
    double wordStartSec = 0;
    double wordEndSec = 0;
    std::vector<std::pair<double, double>> neighborRangesSec;
    std::vector<double> guidesPx;
    std::optional<double> playheadSec;
    std::optional<WordTimingHandle> highlighted; // hovered or dragged
    bool dragging = false;
    bool showHandles = true;
    bool operator==(const WordTimingStripModel &) const = default;
};

struct WordTimingStripCallbacks {
    std::function<void(double width)> onLaidOut;
    std::function<void(std::optional<WordTimingHandle>)> onHover;
    std::function<void(WordTimingHandle)> onPress;
    std::function<void(double x)> onDragTo; // local x, clamped to the strip
    std::function<void()> onRelease;
};

// The 48 px waveform strip with the word's region, neighbour guides and the
// two boundary handles.
class WordTimingStrip : public QWidget {
    Q_OBJECT
public:
    explicit WordTimingStrip(WordTimingStripCallbacks callbacks, QWidget *parent = nullptr);

    void setModel(WordTimingStripModel model);
    const WordTimingStripModel &model() const { return m_model; }

    // The handle whose hit area holds x, the dragged side winning overlaps
    // by lying nearer the pointer.
    static std::optional<WordTimingHandle> handleAt(const WordTimingStripModel &model, double x);

    QSize sizeHint() const override { return {345, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    WordTimingStripCallbacks m_callbacks;
    WordTimingStripModel m_model;
    std::optional<WordTimingHandle> m_pressed;
};

} // namespace corvane::ui

namespace corvane::ui {

// The 26 px band of word labels above the strip.
class WordTimingLabelBand : public QWidget {
    Q_OBJECT
public:
    explicit WordTimingLabelBand(QWidget *parent = nullptr);
    void setLabels(std::vector<WordTimingLabel> labels);
    const std::vector<WordTimingLabel> &labels() const { return m_labels; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<WordTimingLabel> m_labels;
};

} // namespace corvane::ui
