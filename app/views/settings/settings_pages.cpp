/*
 * Builds the simpler settings pages out of the shared settings parts. Each page wraps its body in
 * a DetailPaneLayout and lays that frame edge to edge over itself with fill. The link card joins a
 * hover report from its card to an animated opacity, which in turn drives the graphics effect on
 * the chevron. The privacy page stacks text, two such cards and a contact row in one scrolling
 * column, and takes its link actions from outside, so they can be replaced.
 */
#include "app/views/settings/settings_pages.h"

#include "app/views/common/external_links.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/settings/settings_parts.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/vesk_button.h"

#include <QGraphicsOpacityEffect>

#include <cmath>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

// Adding the child to the layout also makes the host its parent and owner. A widget can hold only
// one layout, so call this once per host.
void fill(QWidget *host, QWidget *child)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Builds the frame shared by the two placeholder pages. The page's name becomes the prefix of the
// frame's, as in "LanguagePage-frame".
QWidget *comingSoonFrame(const QString &name)
{
    DetailPaneLayoutConfig c;
    c.child = new ComingSoonPlaceholder(QStringLiteral("Coming Soon"),
                                        QStringLiteral("This feature is currently in development and will be available soon."));
    auto *frame = new DetailPaneLayout(std::move(c));
    frame->setObjectName(name + QStringLiteral("-frame"));
    return frame;
}

TextStyle transcriptHeading(const AppColorsExt &s) { return AppTextStyles::transcriptL(s.textPrimary); }

} // namespace

ComingSoonPlaceholder::ComingSoonPlaceholder(QString title, QString message, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_message(std::move(message))
{
    setObjectName(QStringLiteral("ComingSoonPlaceholder"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Equal stretches here and after the block share the spare height, which keeps the block
    // vertically centred.
    outer->addStretch(1);
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(settingsText(m_title, [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                   QStringLiteral("placeholder-title"), KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addWidget(settingsText(m_message,
                                   [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                   QStringLiteral("placeholder-message"), KitText::Mode::wrapped, Qt::AlignHCenter));
    // The cap sits on a CappedBlock so that the wrapped texts are measured at no more than 320 px.
    // On a wider pane, the height for the full width would be too small for the extra lines.
    outer->addWidget(new CappedBlock(block, 320), 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

LanguagePage::LanguagePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LanguagePage"));
    // Reads objectName(), so the name has to be set before this call.
    fill(this, comingSoonFrame(objectName()));
}

PlanStoragePage::PlanStoragePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlanStoragePage"));
    fill(this, comingSoonFrame(objectName()));
}

EditingRulesPage::EditingRulesPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EditingRulesPage"));
    DetailPaneLayoutConfig c;
    c.child = new QWidget;
    fill(this, new DetailPaneLayout(std::move(c)));
}

// The opacity starts at 0.0 to match m_hovered being false. It is created in the initialiser list
// because the trailing builder below reads it, and that builder is handed to the card inside this
// constructor.
SettingsLinkCard::SettingsLinkCard(QString label, std::function<void()> onTap, QWidget *parent, KitTime time)
    : QWidget(parent), m_opacity(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0))
{
    setObjectName(QStringLiteral("link-card"));
    // The callbacks given to the card reach this widget through the guard and do nothing once it
    // tests false, instead of using a dangling pointer.
    const LiveGuard guard(this);
    BaseCardConfig c;
    c.title = label;
    c.titleStyle = AppTextStyles::bodyRegularM();
    c.trailing = [guard]() -> QWidget * {
        if (!guard)
            return nullptr;
        // The null colour function makes SettingsIcon fall back to the theme's primary icon
        // colour.
        auto *chevron = new SettingsIcon(iconAsset(QStringLiteral("icon_chevron_right")), VeskIconSize::regular, nullptr);
        chevron->setObjectName(QStringLiteral("link-chevron"));
        auto *effect = new QGraphicsOpacityEffect(chevron);
        // Starts from the current value rather than 0, so a chevron built during a fade or while
        // hovered matches the card's state at once. Later values reach it through m_chevron, which
        // refers to the chevron built last.
        effect->setOpacity(guard->m_opacity->value());
        chevron->setGraphicsEffect(effect);
        guard->m_chevron = chevron;
        return chevron;
    };
    c.onTap = std::move(onTap);
    c.onHoverChanged = [guard](bool hovered) {
        if (guard)
            guard->setHovered(hovered);
    };
    m_card = new BaseCard(std::move(c), nullptr, time);
    fill(this, m_card);
    // Copies each animation step to the chevron. m_chevron is a QPointer and becomes null when the
    // chevron is deleted, and the cast gives null if another kind of effect is installed, so
    // either case skips the step.
    connect(m_opacity.get(), &AnimatedValue::valueChanged, this, [this](double value) {
        if (m_chevron)
            if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_chevron->graphicsEffect()))
                effect->setOpacity(value);
    });
}

// Defined here, where AnimatedValue is a complete type. The header only forward-declares it, and
// the unique_ptr needs the full type to delete it.
SettingsLinkCard::~SettingsLinkCard() = default;

double SettingsLinkCard::chevronOpacity() const { return m_opacity->value(); }

// Turns a hover change into a fade towards 1 or 0 that takes 150 ms, or into an immediate jump
// when reduced motion is on. A repeated report of the same state returns early and leaves a
// running fade alone.
void SettingsLinkCard::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    const double target = hovered ? 1.0 : 0.0;
    if (MotionPreference::reduceMotion())
        m_opacity->jumpTo(target);
    else
        m_opacity->animateTo(target, fade, Curve::easeInOut);
}

DataPrivacyLinks DataPrivacyLinks::external()
{
    // The order follows the struct's fields: terms, privacy, contact. Swapping two entries would
    // still compile, since all three have the same type.
    return {[] { ExternalLinks::openInBackground(&ExternalLinks::openTerms); },
            [] { ExternalLinks::openInBackground(&ExternalLinks::openPrivacy); },
            [] { ExternalLinks::openInBackground(&ExternalLinks::openContact); }};
}

// Builds the whole page once, from top to bottom. The text blocks carry side margins of 12 px,
// equal to settingsPageInset, so they line up with the title, while the link cards are added
// without a margin and use the full column width.
DataPrivacyPage::DataPrivacyPage(DataPrivacyLinks links, QWidget *parent, KitTime time) : QWidget(parent)
{
    setObjectName(QStringLiteral("DataPrivacyPage"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);

    auto *policy = new QWidget;
    auto *policyColumn = new QVBoxLayout(policy);
    policyColumn->setContentsMargins(12, 0, 12, 0);
    policyColumn->setSpacing(0);
    policyColumn->addWidget(settingsText(QStringLiteral("Privacy policy"), transcriptHeading));
    policyColumn->addSpacing(16);
    // Two paragraphs with an empty line between them.
    policyColumn->addWidget(secondaryText(
        QStringLiteral("We value your privacy and are committed to protecting your personal information. This section "
                       "explains how we collect, use, store, and safeguard your data when you use our services. It "
                       "also outlines your rights and the terms that govern your use of our platform."),
        QStringLiteral("privacy-text")));
    // Makes the gap one text line high. Layout spacing takes whole pixels, so the line height is
    // rounded up: 19.5 px would give 20.
    policyColumn->addSpacing(int(std::ceil(AppTextStyles::bodyRegularS().lineHeightPx())));
    policyColumn->addWidget(secondaryText(
        QStringLiteral("Please review our Terms and Conditions and Privacy Policy to understand how your data is "
                       "handled and what you can expect when interacting with us."),
        QStringLiteral("privacy-text-2")));
    column->addWidget(policy);

    column->addSpacing(24);
    auto *terms = new SettingsLinkCard(QStringLiteral("Terms of service"), links.openTerms, nullptr, time);
    // Replaces the "link-card" name set by the card's constructor, so that the two cards can be
    // told apart.
    terms->setObjectName(QStringLiteral("link-terms"));
    column->addWidget(terms);
    column->addSpacing(16);
    auto *privacy = new SettingsLinkCard(QStringLiteral("Privacy policy"), links.openPrivacy, nullptr, time);
    privacy->setObjectName(QStringLiteral("link-privacy"));
    column->addWidget(privacy);

    column->addSpacing(24);
    column->addWidget(inset(new SettingsLine([](const AppColorsExt &s) { return s.borderSubtle; }, 1, true), 12, 0, 12));
    column->addSpacing(24);

    auto *contact = new QWidget;
    auto *contactColumn = new QVBoxLayout(contact);
    contactColumn->setContentsMargins(12, 0, 12, 0);
    contactColumn->setSpacing(8);
    contactColumn->addWidget(settingsText(QStringLiteral("Contact us"), transcriptHeading));
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // The stretch factor of 1 gives the text the spare width of the row, and the button keeps its
    // own width beside it.
    row->addWidget(secondaryText(QStringLiteral("If you have any questions, we are here to help. Feel free to contact "
                                                "us about anything, and our support team will respond as soon as "
                                                "possible.")),
                   1);
    VeskButtonConfig button;
    button.label = QStringLiteral("Contact Us");
    button.size = ButtonSize::medium;
    button.variant = ButtonVariant::primary;
    button.onPressed = links.openContact;
    auto *contactButton = new VeskButton(std::move(button), nullptr, time);
    contactButton->setObjectName(QStringLiteral("contact-us"));
    row->addWidget(contactButton, 0, Qt::AlignVCenter);
    contactColumn->addLayout(row);
    column->addWidget(contact);
    // The scroller makes the content at least as tall as its visible area. This stretch takes up
    // the surplus, which would otherwise spread between the blocks above.
    column->addStretch(1);

    DetailPaneLayoutConfig c;
    // The title is passed to the frame apart from the scroller, so it is not part of the content
    // that scrolls.
    c.child = settingsScroll(content);
    c.title = settingsTitle(QStringLiteral("Privacy & Support"));
    c.headerGap = 40;
    fill(this, new DetailPaneLayout(std::move(c)));
}

} // namespace corvane
