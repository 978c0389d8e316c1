#include "app/views/loading_screen.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {

using ui::AppTextStyles;

// Height a text takes when wrapped to `width`.
int wrappedHeight(const QFont &font, int width, const QString &text)
{
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
}

// Five rounded bars in the indicator's square.
void paintIndicator(QPainter &p, const QRectF &box, const QColor &colour)
{
    static constexpr double heights[] = {0.35, 0.6, 0.85, 0.6, 0.35};
    const double barWidth = box.width() * 0.1;
    const double step = box.width() / 5.0;
    for (int i = 0; i < 5; ++i) {
        const double h = box.height() * heights[i];
        const QRectF bar(box.left() + step * i + (step - barWidth) / 2, box.center().y() - h / 2, barWidth, h);
        QColor c = colour;
        c.setAlphaF(0.45 + 0.4 * heights[i]);
        QPainterPath path;
        path.addRoundedRect(bar, barWidth / 2, barWidth / 2);
        p.fillPath(path, c);
    }
}

} // namespace

CorvaneStudioLoadingScreen::CorvaneStudioLoadingScreen(QString title, QString subtitle, int indicatorSize,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_subtitle(std::move(subtitle))
    , m_indicatorSize(indicatorSize)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CorvaneStudioLoadingScreen::paintEvent(QPaintEvent *)
{
    const auto colors = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), colors.surface0);

    const int contentWidth = std::max(0, std::min(maxContentWidth, width()) - 48);
    const QFont titleFont = AppTextStyles::headerM().font();
    const QFont subtitleFont = AppTextStyles::bodyRegularM().font();
    const int titleHeight = wrappedHeight(titleFont, contentWidth, m_title);
    const int subtitleHeight = wrappedHeight(subtitleFont, contentWidth, m_subtitle);
    const int total = m_indicatorSize + 24 + titleHeight + 8 + subtitleHeight;
    int y = (height() - total) / 2;
    const int left = (width() - contentWidth) / 2;

    paintIndicator(p, QRectF((width() - m_indicatorSize) / 2.0, y, m_indicatorSize, m_indicatorSize),
                   colors.textPrimary);
    y += m_indicatorSize + 24;
    p.setFont(titleFont);
    p.setPen(colors.textPrimary);
    p.drawText(QRect(left, y, contentWidth, titleHeight), Qt::AlignHCenter | Qt::TextWordWrap, m_title);
    y += titleHeight + 8;
    p.setFont(subtitleFont);
    p.setPen(colors.textSecondary);
    p.drawText(QRect(left, y, contentWidth, subtitleHeight), Qt::AlignHCenter | Qt::TextWordWrap, m_subtitle);
}

PlaceholderPage::PlaceholderPage(QString title, QStringList paragraphs, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_paragraphs(std::move(paragraphs))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlaceholderPage::setParagraphs(QStringList paragraphs)
{
    if (paragraphs == m_paragraphs)
        return;
    m_paragraphs = std::move(paragraphs);
    update();
}

void PlaceholderPage::paintEvent(QPaintEvent *)
{
    const auto colors = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.fillRect(rect(), colors.surface0);

    const int contentWidth = std::max(0, std::min(490, width()) - 48);
    const QFont titleFont = AppTextStyles::headerL().font();
    const QFont bodyFont = AppTextStyles::bodyRegularM().font();
    int total = wrappedHeight(titleFont, contentWidth, m_title);
    for (const QString &paragraph : m_paragraphs)
        total += 12 + wrappedHeight(bodyFont, contentWidth, paragraph);
    int y = (height() - total) / 2;
    const int left = (width() - contentWidth) / 2;

    const int titleHeight = wrappedHeight(titleFont, contentWidth, m_title);
    p.setFont(titleFont);
    p.setPen(colors.textPrimary);
    p.drawText(QRect(left, y, contentWidth, titleHeight), Qt::AlignHCenter | Qt::TextWordWrap, m_title);
    y += titleHeight;
    p.setFont(bodyFont);
    p.setPen(colors.textSecondary);
    for (const QString &paragraph : m_paragraphs) {
        y += 12;
        const int h = wrappedHeight(bodyFont, contentWidth, paragraph);
        p.drawText(QRect(left, y, contentWidth, h), Qt::AlignHCenter | Qt::TextWordWrap, paragraph);
        y += h;
    }
}

} // namespace corvane
