#pragma once

// The two small views of an imported-audio drag: the thin bar drawn where the
// audio would go, and the chip shown under the pointer while a clip is dragged.

#include <QWidget>

namespace corvane::ui {

class TranscriptPlacementIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 4;
    TranscriptPlacementIndicator(Qt::Orientation axis, double length, QWidget *parent = nullptr);
    Qt::Orientation axis() const { return m_axis; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation m_axis;
};

class ImportedAudioDragPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 260;
    static constexpr QPoint pointerOffset{14, 16};
    explicit ImportedAudioDragPreview(QString fileName, QWidget *parent = nullptr);
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_fileName;
};

} // namespace corvane::ui
