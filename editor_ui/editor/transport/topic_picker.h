#pragma once

// The transport's topic picker: every topic with its start time in a list,
// and, while a row is hovered, a card beside it with the topic's first
// lines, each of which can be jumped to.

#include "editor_ui/editor/editor_records.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/picker_popover.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace corvane::ui {

class OverlayEntry;
class TopicSearchRow;

struct TopicSearchListConfig {
    QList<EditorTopic> topics;
    int currentIndex = 0;
    std::function<QString(int ms)> formatTime;
    std::function<void(const EditorTopic &topic)> onSelected;
    std::function<void(const TopicPreviewSegment &line)> onPreviewSelected;
    double width = 320;
};

// The preview card: the lines of one topic, each a speaker, a time and the text.
class TopicPreviewCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 320;
    static constexpr int maxHeight = 480;

    TopicPreviewCard(QList<TopicPreviewSegment> lines, std::function<void(const TopicPreviewSegment &line)> onSelected,
                     QWidget *parent = nullptr);
    QList<QWidget *> lineViews() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_column = nullptr;
};

class TopicSearchList : public QWidget, public PopoverPanelShape {
    Q_OBJECT
public:
    static constexpr int maxListHeight = 320;
    static constexpr int rowPitch = 44;
    static constexpr int previewGap = 8;
    static constexpr std::chrono::milliseconds hideDelay{150};

    explicit TopicSearchList(TopicSearchListConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~TopicSearchList() override;

    const TopicSearchListConfig &config() const { return m_config; }
    // As tall as its rows, at most 320 px.
    QSize sizeHint() const override { return {int(m_config.width), m_height}; }
    bool hasHeightForWidth() const override { return false; }
    double panelRadius() const override;
    std::vector<BoxShadow> panelShadows(const AppColorsExt &set) const override;
    std::optional<int> hoveredIndex() const { return m_hoveredIndex; }
    std::optional<int> previewIndex() const { return m_previewIndex; }
    TopicPreviewCard *preview() const;
    QWidget *row(int index) const;

    // Where the preview card's left edge goes for a list box (global x and
    // width) on a screen of that width: right of the list, else left of it,
    // always 8 px inside the screen.
    static double previewLeft(double listLeft, double listWidth, double screenWidth);

    // ---- row and card input ----
    void rowEntered(int index);
    void rowLeft();
    void rowTapped(int index);
    void cardEntered();
    void cardLeft();
    void previewLineTapped(const TopicPreviewSegment &line);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showPreview(int index);
    void removePreview();
    void scheduleHide();
    void revealCurrent();

    TopicSearchListConfig m_config;
    KitTime m_time;
    std::optional<int> m_hoveredIndex;
    std::optional<int> m_previewIndex;
    QPointer<OverlayEntry> m_previewEntry;
    QPointer<TopicPreviewCard> m_previewCard;
    std::unique_ptr<Timer> m_hideTimer;
    QScrollArea *m_scroll = nullptr;
    std::map<int, TopicSearchRow *> m_rows;
    bool m_revealed = false;
    int m_height = 0;
};

} // namespace corvane::ui
