/*
 * Draws the speaker name above a paragraph and builds the card shown for words over music. The
 * button paints itself from its config and hover flag, and one rectangle function decides both
 * where the unlink cross is drawn and which clicks it takes. Its measured size is cached and
 * checked against the current inputs on each request. The card is put together once, in its
 * constructor, from child widgets that Qt deletes with it.
 */
#include "editor_ui/transcript/transcript_side_controls.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

SpeakerButton::SpeakerButton(SpeakerButtonConfig config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTextStyles::bodySemiBoldS().font());
}

void SpeakerButton::setConfig(SpeakerButtonConfig config)
{
    // The cached size needs no reset: sizeHint() compares name, contact flag and font with those
    // it measured, so a change of colour alone reuses it.
    m_config = std::move(config);
    updateGeometry();
    update();
}

std::optional<QRect> SpeakerButton::crossRect() const
{
    if (!m_hovered || !m_config.hasContact)
        return std::nullopt;
    // In a button 100 wide and 24 high the box starts at x 84 and y 6.
    return QRect(width() - padding - crossSide, (height() - crossSide) / 2, crossSide, crossSide);
}

QSize SpeakerButton::sizeHint() const
{
    const QFont shown = font();
    if (m_measured && m_measured->hasContact == m_config.hasContact && m_measured->name == m_config.name
        && m_measured->font == shown)
        return m_measured->size;
    const QFontMetrics metrics(shown);
    // Room for the cross is kept so hovering does not move what follows.
    const int cross = m_config.hasContact ? gap + crossSide : 0;
    // A name 60 wide gives a width of 68, or 84 with a contact, hovered or not.
    const QSize size(padding * 2 + metrics.horizontalAdvance(m_config.name) + cross, metrics.height() + padding * 2);
    m_measured = Measured{m_config.name, m_config.hasContact, shown, size};
    return size;
}

void SpeakerButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    if (m_hovered) {
        p.setPen(QPen(set.border, 1));
        p.setBrush(m_config.hasContact ? set.surface2 : set.surface1);
        // The pen is centred on the path, so without the half-pixel inset half of the outline
        // would fall outside the widget and be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::xs, corner::xs);
    }
    p.setPen(m_config.color);
    p.setFont(font());
    p.drawText(rect().adjusted(padding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_config.name);
    if (const std::optional<QRect> cross = crossRect()) {
        p.setPen(QPen(set.textSecondary, 1.5));
        const QRectF x = QRectF(*cross).adjusted(3, 3, -3, -3);
        p.drawLine(x.topLeft(), x.bottomRight());
        p.drawLine(x.topRight(), x.bottomLeft());
    }
}

void SpeakerButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void SpeakerButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void SpeakerButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // letting go outside cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The cross is tested before the name, and the return holds even with no onUnlink set, so a
    // click on the cross never reaches onTap.
    if (const std::optional<QRect> cross = crossRect(); cross && cross->contains(event->position().toPoint())) {
        if (m_config.onUnlink)
            m_config.onUnlink();
        return;
    }
    if (m_config.onTap)
        m_config.onTap();
}

MusicDetectedTooltip::MusicDetectedTooltip(const EditorStrings &strings, std::function<void()> onSeparate,
                                           QWidget *parent)
    : QFrame(parent)
{
    setFixedWidth(cardWidth);
    const AppColorsExt set = AppColorsContext::colors(this);
    setStyleSheet(QStringLiteral("MusicDetectedTooltip { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(set.surface2.name(), set.border.name()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // With no automatic spacing the gaps are just those added by hand: 8 below the title and 16
    // above the button.
    layout->setSpacing(0);
    // A string left empty in the config falls back to the English text given beside it.
    auto text = [](const QString &value, const QString &fallback) { return value.isEmpty() ? fallback : value; };
    auto *title = new QLabel(text(strings.musicDetectedTitle, QStringLiteral("Background music detected")), this);
    title->setFont(AppTextStyles::bodySemiBoldS().font());
    title->setObjectName(QStringLiteral("musicTitle"));
    layout->addWidget(title);
    layout->addSpacing(8);
    auto *message = new QLabel(
        text(strings.musicDetectedMessage,
             QStringLiteral("This section contains background music. Separate it to unlock editing.")),
        this);
    message->setWordWrap(true);
    message->setFont(AppTextStyles::bodyRegularS().font());
    // The change is made on a copy and set back, so the message keeps its other palette colours.
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, set.textSecondary);
    message->setPalette(palette);
    layout->addWidget(message);
    layout->addSpacing(16);
    VeskButtonConfig button;
    button.icon = QStringLiteral("assets/icons/icon_sparkle_plain.svg");
    button.label = text(strings.separateMusicLabel, QStringLiteral("Separate music & speech"));
    button.variant = ButtonVariant::secondary;
    button.size = ButtonSize::medium;
    button.fullWidth = true;
    button.onPressed = std::move(onSeparate);
    layout->addWidget(new VeskButton(std::move(button), this));
}

} // namespace corvane::ui
