#pragma once

#include "app/app_export.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane {

// What a detail page's descendants read of the frame around them.
struct CORVANE_APP_EXPORT DetailPaneMetrics {
    double width = 0;
    double gutter = 48;
    double contentMaxWidth = 0;
    bool narrow = false;
    bool operator==(const DetailPaneMetrics &) const = default;

    // The metrics of the nearest DetailPaneLayout above `widget`; throws
    // std::logic_error when there is none.
    static DetailPaneMetrics of(const QWidget *widget);
    static std::optional<DetailPaneMetrics> maybeOf(const QWidget *widget);
};

// A red bar above a deleted item's page: the message, "Recover" and "Delete".
// The message stands whole on one line, made smaller where the bar is narrow.
class CORVANE_APP_EXPORT DeletedItemBanner : public QWidget {
    Q_OBJECT
public:
    DeletedItemBanner(QString message, std::function<void()> onRecover, std::function<void()> onDelete,
                      QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

struct DetailPaneLayoutConfig {
    QWidget *child = nullptr;
    double headerGap = 0;
    bool narrow = false;
    std::function<void()> onBack{};
    QWidget *title = nullptr;
    std::vector<QWidget *> actions{};
    DeletedItemBanner *banner = nullptr;
    bool bleedRight = false;
};

// The common frame of every detail page: responsive gutters, a content
// column limited to 1040 (800 when narrow) and centred, an optional back
// row, a title row with trailing actions and a full-width banner on top.
class CORVANE_APP_EXPORT DetailPaneLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr double topPadding = 24;

    explicit DetailPaneLayout(DetailPaneLayoutConfig config, QWidget *parent = nullptr);

    // 48 for no width; else 4 % of the width, within 24..48.
    static double horizontalGutterFor(double width);
    // The width less both gutters, within 0..800 (narrow) or 0..1040.
    static double contentMaxWidthFor(bool narrow, double width);

    const DetailPaneMetrics &metrics() const { return m_metrics; }
    QWidget *topBar() const { return m_topBar; }
    QWidget *backRow() const { return m_backRow; }
    QWidget *titleRow() const { return m_titleRow; }
    QWidget *body() const { return m_config.child; }

signals:
    void metricsChanged(const corvane::DetailPaneMetrics &metrics);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void build();
    void relayout();

    DetailPaneLayoutConfig m_config;
    DetailPaneMetrics m_metrics;
    QPointer<QWidget> m_topBar;
    QPointer<QWidget> m_backRow;
    QPointer<QWidget> m_titleRow;
};

} // namespace corvane
