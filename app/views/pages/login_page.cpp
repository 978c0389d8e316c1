/*
 * Builds the sign-in screen, runs the sign-in and the discarding of missing uploads, and turns
 * failures into texts for the user. The page's state lives in a few members (running flags, error,
 * local data issue, browser address), and rebuild() derives banner, address box and buttons from
 * them, so a change to one of them shows only after rebuild(). Both flows are coroutines that
 * exclude each other through m_isLoading and m_isDiscarding. A caught sign-in failure becomes
 * plain text first, then a class found by searching that text, then a fixed message.
 */
#include "app/views/pages/login_page.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "app/services/crash_identity.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/sign_in_address_relay.h"
#include "app/state/power_sync_cubit.h"
#include "app/views/common/external_links.h"
#include "app/views/loading_screen.h"
#include "app/views/pages/hero_waveform_panel.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {

namespace {

using ui::AppColorsExt;
using ui::AppTextStyles;
using ui::KitText;
using ui::TextStyle;

// Sizes of the welcome column.
struct LoginPageLook {
    int columnWidth = 490;
    int sidePadding = 32;
    int buttonWidth = 280;
    int termsWidth = 356;
    double titleSize = 48;
    int titleWeight = 500;
    double heroInset = 16;
    double heroRadius = 20;
    int studioMarkSize = 200;
};
// One shared, constant instance, built at the first call and used by the page, the hero half and
// the banner alike.
const LoginPageLook &loginLook()
{
    static const LoginPageLook l;
    return l;
}

// The error box's own colours, one set per brightness.
struct BannerLook {
    double radius = ui::corner::xl;
    double padding = 16;
    double glyph = 18;
    double gap = 12;
    // Both alphas replace the alpha of the theme colour they are applied to; they do not multiply
    // it.
    double lightFillAlpha = 0.15; // of the destructive colour
    double darkFillAlpha = 0.3;   // of the destructive pressed fill
};
const BannerLook &bannerLook()
{
    static const BannerLook l;
    return l;
}

// The search is case-sensitive, so callers pass lower-cased text and the needles must be written
// in lower case. An empty needle would match any text.
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles)
        if (text.contains(QLatin1String(needle)))
            return true;
    return false;
}

// A code "access_denied" with the message "No" gives "access_denied: No", which classifyError()
// finds by its code although the message alone says nothing. Other exceptions, and an empty code,
// give just the message.
QString failureText(const std::exception &e)
{
    // The provider's error code belongs to the failure's text, as the
    // classification reads it.
    if (const auto *authFailure = dynamic_cast<const auth::VeskAuthException *>(&e))
        if (!authFailure->code().isEmpty())
            return authFailure->code() + QStringLiteral(": ") + QString::fromUtf8(e.what());
    return QString::fromUtf8(e.what());
}

// A widget instead of layout spacing, because rebuild() has to hide some gaps together with the
// part they belong to. It has no parent until a layout takes it in.
QWidget *gap(int height)
{
    auto *w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

// The style is a function of the colour set instead of a finished style, so the text's colours
// come from whichever set it is called with. The caller must put the result into a layout, which
// gives it its parent.
KitText *loginText(const QString &content, std::function<TextStyle(const AppColorsExt &)> style,
              Qt::Alignment align = Qt::AlignHCenter)
{
    auto *t = new KitText(content, std::move(style), KitText::Mode::wrapped, align);
    t->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return t;
}

// A text link: underlined in the primary text colour while hovered. A Tab
// stop of the page, opened by Space or Return like a button; its focus ring
// is drawn by the consent block around it, outside the text's own box.
class LegalConsentLink final : public QWidget, public ui::AccessibleButtonNode {
public:
    LegalConsentLink(QString label, std::function<void()> onTap) : m_label(std::move(label)), m_onTap(std::move(onTap))
    {
        ui::installControlAccessibility();
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // With the Fixed size policy a layout gives the link just this size, so the hover and click
    // area is the text itself plus one pixel. It measures with the same font that paintEvent()
    // draws with; underlining does not change the advance.
    QSize sizeHint() const override
    {
        const QFontMetrics m(style().font());
        return {m.horizontalAdvance(m_label) + 1, m.height()};
    }
    bool showsFocusRing() const { return m_keyboardFocus; }

    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { open(); }
    QAccessible::Role accessibleButtonRole() const override { return QAccessible::Link; }

protected:
    bool event(QEvent *event) override
    {
        // Taken before followKeyboardFocus(), which is handed the flag and may change it. Only a
        // real change repaints the parent.
        const bool had = m_keyboardFocus;
        ui::followKeyboardFocus(this, event, m_keyboardFocus);
        if (had != m_keyboardFocus && parentWidget())
            parentWidget()->update(); // the ring lies outside this box
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys that do not press the link go on to the base class, which ignores them, so the
        // parent still gets to see them.
        if (!ui::pressOnKey(event, [this] { open(); }))
            QWidget::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent *) override { setHovered(true); }
    void leaveEvent(QEvent *) override { setHovered(false); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The position is relative to the link, so a press that is dragged off the text and
        // released there opens nothing.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        open();
    }
    void paintEvent(QPaintEvent *) override
    {
        const auto set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        QFont font = style().font();
        font.setUnderline(m_hovered);
        p.setFont(font);
        p.setPen(set.textPrimary);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }

private:
    static TextStyle style() { return AppTextStyles::bodySemiBoldXS(); }
    void open()
    {
        // Called through a copy, so the function object outlives the call even if the tap leads to
        // the destruction of this link. The callback must not be empty, since calling an empty
        // std::function throws.
        const auto tap = m_onTap;
        tap();
    }
    void setHovered(bool hovered)
    {
        m_hovered = hovered;
        update();
    }
    QString m_label;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

// The consent block: draws the focus ring of the link that the keyboard
// reached, a little outside the link's text so the ring does not touch it.
class ConsentBlock final : public QWidget {
public:
    // A link at (10, 20) of 100 by 15 pixels gets a ring box at (6, 19) of 108 by 17. buildTerms()
    // uses the vertical outset as its bottom margin; raise both together or the ring is cut off.
    static constexpr int ringOutsetX = 4;
    static constexpr int ringOutsetY = 1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The links are found by type with dynamic_cast, since LegalConsentLink has no Q_OBJECT
        // for findChildren() to match on.
        for (const QWidget *child : findChildren<QWidget *>()) {
            const auto *link = dynamic_cast<const LegalConsentLink *>(child);
            if (!link || !link->showsFocusRing())
                continue;
            QPainter p(this);
            // geometry() is relative to the link's parent, so the ring only lands in the right
            // place while the links are direct children of this block. Nesting them in another
            // widget would need a coordinate mapping, and the update() in the link's event() would
            // reach the wrong widget.
            const QRectF box = QRectF(link->geometry()).adjusted(-ringOutsetX, -ringOutsetY, ringOutsetX, ringOutsetY);
            ui::paintFocusRing(p, box, ui::corner::xs, ui::AppColorsContext::colors(this).brand);
        }
    }
};

// The studio mark over the hero panel: the loading mark at rest, tinted with
// the primary text colour. Hidden from screen readers.
class StudioMark final : public QWidget {
public:
    StudioMark()
    {
        // The mark lies above the panel and covers part of it; pointer events pass through it to
        // what is beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(loginLook().studioMarkSize, loginLook().studioMarkSize);
        setAccessibleName({});
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        CorvaneStudioLoadingIndicator::paintTicks(p, QRectF(rect()), ui::AppColorsContext::colors(this).textPrimary,
                                                  0.0, 1.0, 1.0);
    }
};

// The right half: the hero panel inset on every side with rounded corners,
// the studio mark centred above it.
class LoginHeroArea final : public QWidget {
public:
    LoginHeroArea()
    {
        // The panel is created before the mark because later siblings are stacked above earlier
        // ones.
        m_panel = new HeroWaveformPanel(HeroWaveformPanel::defaultIntensity, true, this);
        m_panel->setCornerRadius(loginLook().heroRadius);
        m_mark = new StudioMark;
        m_mark->setParent(this);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int inset = int(loginLook().heroInset);
        // No layout is used, so both children are placed here. In an area of 640 by 800 the panel
        // gets 608 by 768 at (16, 16), and the 200 pixel mark goes to (220, 300).
        m_panel->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
        m_mark->move((width() - m_mark->width()) / 2, (height() - m_mark->height()) / 2);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Needed for the strip around the inset panel: the widget is declared opaque, so Qt does
        // not clear it beforehand.
        p.fillRect(rect(), ui::AppColorsContext::colors(this).surface0);
    }

private:
    HeroWaveformPanel *m_panel;
    StudioMark *m_mark;
};

} // namespace

// --- Dependencies --------------------------------------------------------------

LoginPageDependencies LoginPageDependencies::forSession(SyncSessionHolder &session)
{
    LoginPageDependencies deps;
    // The callbacks can outlive the session, so they hold a QPointer, which turns null when the
    // session is destroyed, and look at it anew on each call.
    QPointer<SyncSessionHolder> holder(&session);
    deps.connectSession = [holder]() -> QCoro::Task<void> {
        // A session that is gone, or that is no PowerSyncCubit, makes this a quiet no-op, and the
        // sign-in still counts as successful.
        if (auto *cubit = qobject_cast<PowerSyncCubit *>(holder.data()))
            co_await cubit->connect();
    };
    deps.discardMissingUploads = [holder]() -> QCoro::Task<void> {
        auto *cubit = qobject_cast<PowerSyncCubit *>(holder.data());
        // Unlike connecting, this fails loudly: the exception ends in discardMissingUploadsFlow(),
        // which tells the user. A quiet return would look like a finished discard.
        if (!cubit)
            throw std::runtime_error("There is no sync session to discard the uploads of");
        co_await cubit->discardMissingUploads();
    };
    return deps;
}

// --- Error classes -------------------------------------------------------------

QMap<QString, QString> LoginPage::authParameters(bool isSignup)
{
    // In OpenID Connect, prompt=login asks the provider to authenticate again even if the browser
    // still has a session, which lets the user pick another account.
    QMap<QString, QString> parameters{{QStringLiteral("prompt"), QStringLiteral("login")},
                                      {QStringLiteral("access_type"), QStringLiteral("offline")}};
    if (isSignup)
        parameters.insert(QStringLiteral("screen_hint"), QStringLiteral("signup"));
    return parameters;
}

bool LoginPage::isEmailBlockedError(const QString &failure)
{
    // "beta_blocked" does not contain "beta_locked", so this test and isEmailNotUnlockedError() do
    // not catch each other's code.
    return containsAny(failure.toLower(), {"beta_blocked", "user is blocked"});
}

bool LoginPage::isEmailNotUnlockedError(const QString &failure) { return failure.toLower().contains("beta_locked"); }

bool LoginPage::isEmailUnverifiedError(const QString &failure)
{
    return failure.toLower().contains("email_unverified");
}

// Tested apart from classifyError(), because a cancelled sign-in is no error to show:
// loginWithAuth0() leaves the banner without one. Both spellings, with one l and with two, have to
// be listed.
bool LoginPage::isAuthCancellation(const QString &failure)
{
    return containsAny(failure.toLower(), {"a0.authentication_canceled", "a0.session.user_cancelled", "user cancelled",
                                           "user canceled", "cancelled by user", "canceled by user"});
}

LoginPage::LoginError LoginPage::classifyError(const QString &failure)
{
    // The first match wins, so the specific codes come before the broad words. "access_denied:
    // beta_locked" stops at emailNotUnlocked, though it would also match the notAuthorized list
    // further down.
    const QString t = failure.toLower();
    if (isEmailBlockedError(t))
        return LoginError::emailBlocked;
    if (isEmailNotUnlockedError(t))
        return LoginError::emailNotUnlocked;
    if (isEmailUnverifiedError(t))
        return LoginError::emailUnverified;
    if (containsAny(t, {"forbidden", "access_denied", "access denied", "did not authorize", "not authorized",
                        "unauthorized"}))
        return LoginError::notAuthorized;
    // Stands before the network list, since a text can match both: "network timeout" is reported
    // as timed out. Swapping the two would blame the connection instead.
    if (containsAny(t, {"timeoutexception", "timed out", "timeout", "authorization code not received"}))
        return LoginError::timedOut;
    if (containsAny(t, {"failed to connect", "connection refused", "connection closed", "connection error",
                        "socketexception", "network", "no internet", "offline", "host lookup"}))
        return LoginError::network;
    // Text that matches no list, empty text included, ends here and gets the general message.
    return LoginError::generic;
}

QString LoginPage::errorMessage(LoginError error)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when one is added. The generic case leaves the switch for the text at the end.
    switch (error) {
    case LoginError::emailNotUnlocked:
        return QStringLiteral("Sorry, this email address isn't unlocked for beta testing yet. We'll email you as soon "
                              "as you've been granted access.");
    case LoginError::emailBlocked:
        return QStringLiteral("This account no longer has access to the Corvane Studio beta. If you think this is a "
                              "mistake, please contact Marsk support.");
    case LoginError::emailUnverified:
        return QStringLiteral("Please verify your email address before signing in. Open the verification link we "
                              "emailed you, then select Sign in. Check your spam folder if it hasn't arrived.");
    case LoginError::notAuthorized:
        return QStringLiteral(
            "We couldn't authorize your sign-in. Please try again, or contact support if this keeps happening.");
    case LoginError::network:
        return QStringLiteral("We couldn't connect. Check your internet connection and try again.");
    case LoginError::timedOut:
        return QStringLiteral("Sign-in took too long to complete. Select Sign in to try again.");
    case LoginError::generic:
        break;
    }
    return QStringLiteral("Something went wrong while signing you in. Please try again.");
}

QString LoginPage::failureMessage(const QString &failure) { return errorMessage(classifyError(failure)); }

QString LoginPage::issueText(LocalDataIssue issue)
{
    switch (issue) {
    case LocalDataIssue::previousAccount:
        return QStringLiteral("This computer has local files from the previous account that still need uploading or "
                              "verification. Sign in to that account and finish verification before switching "
                              "accounts.");
    case LocalDataIssue::missingUpload:
        return QStringLiteral("A pending upload is missing its local file. Your remaining files have been kept. "
                              "Restore the missing file from a backup and restart the app, or discard the pending "
                              "upload to continue without it.");
    }
    // Reached only by a value outside the two enumerators; rebuild() hides the banner for an empty
    // text.
    return {};
}

// --- The page --------------------------------------------------------------------

LoginPage::LoginPage(std::optional<LocalDataIssue> localDataIssue, LoginPageDependencies dependencies,
                     QWidget *parent)
    : QWidget(parent)
    , m_localDataIssue(localDataIssue)
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("LoginPage"));
    // Promises Qt that paintEvent() covers the whole page, which it does with one fill.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *welcome = new QWidget;
    welcome->setObjectName(QStringLiteral("WelcomeColumn"));
    // Ignored drops the size hint on the horizontal axis. With the equal stretch factors below,
    // both halves therefore get the same width, however wide their content would like to be.
    welcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    buildWelcomeContent(welcome);
    auto *hero = new LoginHeroArea;
    hero->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(welcome, 1);
    row->addWidget(hero, 1);

    // Without an injected relay the process-wide one is used. Its signal can arrive at any time,
    // so showBrowserAddress() checks that a sign-in is running.
    SignInAddressRelay *relay = m_deps.addressRelay ? m_deps.addressRelay : &SignInAddressRelay::instance();
    connect(relay, &SignInAddressRelay::browserUnavailable, this, &LoginPage::showBrowserAddress);
    // Must come after buildWelcomeContent(): rebuild() dereferences the banner, the address box
    // and the three buttons, and gives the buttons their labels and actions.
    rebuild();
}

LoginPage::~LoginPage() = default;

void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ui::AppColorsContext::colors(this).surface0);
}

// Creates each part once, the optional ones too, and leaves showing or hiding them to rebuild().
// Nothing is added or removed later, so the members set here stay valid as long as the page's
// widgets do.
void LoginPage::buildWelcomeContent(QWidget *column)
{
    const LoginPageLook &l = loginLook();
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(l.sidePadding, 0, l.sidePadding, 0);
    outer->setSpacing(0);
    outer->addStretch(1);

    auto *content = new QWidget;
    // Only an upper limit; a narrower window still shrinks the column and the texts wrap.
    content->setMaximumWidth(l.columnWidth);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    v->addWidget(loginText(QStringLiteral("Welcome to Corvane Studio"), [](const AppColorsExt &c) {
        TextStyle s = AppTextStyles::headerXL(c.textPrimary);
        s.size = loginLook().titleSize;
        s.weight = loginLook().titleWeight;
        return s;
    }));
    v->addWidget(gap(8));
    v->addWidget(loginText(QStringLiteral("Sound like a pro. Create without limits. Go from setup to studio-quality audio in "
                                     "just a few taps, with powerful tools for seamless editing."),
                      [](const AppColorsExt &c) { return AppTextStyles::bodyRegularM(c.textSecondary); }));

    // Kept as a member so that rebuild() can hide the gap with the banner; otherwise 40 empty
    // pixels would stay above the texts.
    m_bannerGap = gap(40);
    v->addWidget(m_bannerGap);
    m_banner = new LoginErrorBanner;
    v->addWidget(m_banner);

    // Directly in the column, so nothing clips the button's shadow.
    m_discardRow = gap(16);
    v->addWidget(m_discardRow);
    m_discard = new ui::VeskButton({});
    m_discard->setObjectName(QStringLiteral("DiscardUploadButton"));
    m_discard->setFixedWidth(l.buttonWidth);
    v->addWidget(m_discard, 0, Qt::AlignHCenter);

    v->addWidget(gap(40));
    v->addWidget(loginText(QStringLiteral("Already on the waitlist? You'll still need to create an account first."),
                      [](const AppColorsExt &c) { return AppTextStyles::bodyRegularS(c.textSecondary); }));
    v->addWidget(gap(16));

    // Starts with an empty configuration. Label, action and state come from rebuild(), so they are
    // written in one place only.
    m_signIn = new ui::VeskButton({});
    m_signIn->setObjectName(QStringLiteral("SignInButton"));
    m_signIn->setFixedWidth(l.buttonWidth);
    v->addWidget(m_signIn, 0, Qt::AlignHCenter);
    v->addWidget(gap(12));
    m_createAccount = new ui::VeskButton({});
    m_createAccount->setObjectName(QStringLiteral("CreateAccountButton"));
    m_createAccount->setFixedWidth(l.buttonWidth);
    v->addWidget(m_createAccount, 0, Qt::AlignHCenter);

    // Where no browser could be opened: the address to open by hand.
    m_addressBox = new QWidget;
    m_addressBox->setObjectName(QStringLiteral("SignInAddressBox"));
    auto *addressLayout = new QVBoxLayout(m_addressBox);
    // The 16 pixels above the address are a margin inside the box, so they vanish with it and need
    // no gap widget of their own.
    addressLayout->setContentsMargins(0, 16, 0, 0);
    addressLayout->setSpacing(8);
    addressLayout->addWidget(loginText(QStringLiteral("No web browser could be opened on this computer. To sign in, open "
                                                 "this address in a browser:"),
                                  [](const AppColorsExt &c) { return AppTextStyles::bodyRegularS(c.textPrimary); }));
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    m_addressField = new QLineEdit;
    m_addressField->setObjectName(QStringLiteral("SignInAddressField"));
    m_addressField->setReadOnly(true);
    m_addressField->setFont(AppTextStyles::bodyRegularXS().font());
    fieldRow->addWidget(m_addressField, 1);
    // The handler reads m_browserAddress when pressed, so this one configuration serves whichever
    // address is current, and with no address it leaves the clipboard alone. It copies the same
    // fully encoded form that the field shows.
    auto *copy = new ui::VeskButton({.label = QStringLiteral("Copy address"),
                                     .size = ui::ButtonSize::small,
                                     .variant = ui::ButtonVariant::secondary,
                                     .onPressed = [this] {
                                         if (m_browserAddress)
                                             QGuiApplication::clipboard()->setText(
                                                 m_browserAddress->toString(QUrl::FullyEncoded));
                                     }});
    fieldRow->addWidget(copy);
    addressLayout->addLayout(fieldRow);
    v->addWidget(m_addressBox);

    v->addWidget(gap(16));
    v->addWidget(buildTerms(), 0, Qt::AlignHCenter);

    // Centred without an alignment flag, so the wrapped texts get their
    // height for the width they are given.
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With 896 pixels to share, the content stops at its maximum of 490 and the stretches take 203
    // on each side. The factor of 100 against 1 gives the content nearly all the room until it
    // reaches that limit.
    row->addWidget(content, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

QWidget *LoginPage::buildTerms()
{
    auto *terms = new ConsentBlock;
    terms->setObjectName(QStringLiteral("ConsentBlock"));
    // A fixed width, so the sentence wraps at the same place whatever the width of the column.
    terms->setFixedWidth(loginLook().termsWidth);
    auto *v = new QVBoxLayout(terms);
    // Room below the links for their focus ring.
    v->setContentsMargins(0, 0, 0, ConsentBlock::ringOutsetY);
    v->setSpacing(4);
    v->addWidget(loginText(QStringLiteral("By signing in or creating an account, you agree to the"),
                      [](const AppColorsExt &c) {
                          TextStyle s = AppTextStyles::bodyRegularXS(c.textSecondary);
                          s.height = 1.4;
                          return s;
                      }));
    auto *line = new QHBoxLayout;
    // No spacing, because the " and " text brings its own spaces and the full stop must follow the
    // link directly. The stretches at both ends centre the line.
    line->setSpacing(0);
    line->addStretch(1);
    auto *termsLink = new LegalConsentLink(QStringLiteral("Terms and Conditions"),
                                           [] { ExternalLinks::openInBackground(&ExternalLinks::openTerms); });
    termsLink->setObjectName(QStringLiteral("TermsLink"));
    // The layout is part of the block's own layout, so the link becomes a direct child of the
    // block, as the ring drawing in ConsentBlock needs.
    line->addWidget(termsLink);
    const auto secondary = [](const AppColorsExt &c) { return AppTextStyles::bodyRegularXS(c.textSecondary); };
    line->addWidget(new KitText(QStringLiteral(" and "), secondary));
    auto *privacyLink = new LegalConsentLink(QStringLiteral("Privacy Policy"),
                                             [] { ExternalLinks::openInBackground(&ExternalLinks::openPrivacy); });
    privacyLink->setObjectName(QStringLiteral("PrivacyLink"));
    line->addWidget(privacyLink);
    line->addWidget(new KitText(QStringLiteral("."), secondary));
    line->addStretch(1);
    v->addLayout(line);
    return terms;
}

// Leaves m_error alone. An error hidden behind an issue therefore shows again once the issue is
// cleared, unless a new attempt has reset it.
void LoginPage::setLocalDataIssue(std::optional<LocalDataIssue> issue)
{
    if (issue == m_localDataIssue)
        return;
    m_localDataIssue = issue;
    rebuild();
}

QString LoginPage::bannerMessage() const
{
    // The issue outranks the error: it tells the user which account to use or which file to
    // restore, and it stays true after a failed sign-in.
    if (m_localDataIssue)
        return issueText(*m_localDataIssue);
    if (m_error)
        return errorMessage(*m_error);
    return {};
}

std::optional<QUrl> LoginPage::shownSignInAddress() const
{
    // Bound to the running attempt, so an address can never be shown once that attempt has ended.
    return m_isLoading ? m_browserAddress : std::nullopt;
}

// isHidden() is about the page itself, while isVisible() would also be false when only a window
// around it is hidden. A sign-in that completes while that window is out of sight thus still
// counts as shown.
bool LoginPage::isShown() const { return !isHidden(); }

void LoginPage::showBrowserAddress(const QUrl &address)
{
    // A report outside a running attempt is dropped, as its address would belong to no sign-in of
    // this page.
    if (!m_isLoading)
        return;
    m_browserAddress = address;
    rebuild();
}

// Safe to repeat: it reads the members and writes the whole state of each part, so callers set
// their members first and then call it once.
void LoginPage::rebuild()
{
    const QString message = bannerMessage();
    m_banner->setMessage(message);
    m_banner->setVisible(!message.isEmpty());
    m_bannerGap->setVisible(!message.isEmpty());
    const auto address = shownSignInAddress();
    m_addressBox->setVisible(address.has_value());
    if (address) {
        m_addressField->setText(address->toString(QUrl::FullyEncoded));
        // Setting the text leaves the cursor at the end, which would scroll a long address to its
        // tail; this shows its beginning.
        m_addressField->setCursorPosition(0);
    }

    // The buttons take their new state only after the parts above have been
    // shown or hidden: hiding a part under the resting pointer hands the
    // pointer to whatever lay beneath it before the column is laid out
    // again, and a button enabled by then would keep that hover after it
    // has moved away from the pointer. One attempt at a time: a running
    // sign-in or discard disables the others.
    const bool busy = m_isLoading || m_isDiscarding;
    // An empty optional compares unequal to a value, so without an issue both the gap and the
    // button are hidden.
    m_discardRow->setVisible(m_localDataIssue == LocalDataIssue::missingUpload);
    m_discard->setVisible(m_localDataIssue == LocalDataIssue::missingUpload);
    m_discard->setConfig({.label = QStringLiteral("Discard upload"),
                          .size = ui::ButtonSize::medium,
                          .variant = ui::ButtonVariant::secondary,
                          .onPressed = [this] { discardMissingUploadsFlow(); },
                          .enabled = !busy,
                          .isLoading = m_isDiscarding});
    // The busy spinner goes to the button that started the attempt. While an account is being
    // created, this one is disabled without a spinner and the next one shows it.
    m_signIn->setConfig({.label = QStringLiteral("Sign in"),
                         .size = ui::ButtonSize::large,
                         .variant = ui::ButtonVariant::primary,
                         .onPressed = [this] { loginWithAuth0(false); },
                         .enabled = !busy,
                         .isLoading = m_isLoading && !m_isSignup});
    m_createAccount->setConfig({.label = QStringLiteral("Create account"),
                                .size = ui::ButtonSize::large,
                                .variant = ui::ButtonVariant::secondary,
                                .onPressed = [this] { loginWithAuth0(true); },
                                .enabled = !busy,
                                .isLoading = m_isLoading && m_isSignup});
}

// The button handlers drop the returned task; a QCoro task starts at once and runs on without it.
// Nobody is left to receive an exception then, which is why failures are caught inside.
QCoro::Task<void> LoginPage::loginWithAuth0(bool isSignup)
{
    // No suspension lies between this check and setting m_isLoading, so two quick presses cannot
    // both get through.
    if (m_isLoading || m_isDiscarding)
        co_return;
    // The page can be destroyed while the coroutine is suspended; the guard tells so afterwards.
    const LiveGuard self(this);
    m_isLoading = true;
    m_isSignup = isSignup;
    m_error.reset();
    m_browserAddress.reset();
    // Before the first wait, so the buttons are disabled and the old error and address are gone
    // while the browser is open.
    rebuild();

    std::optional<QString> failure;
    try {
        // The configuration is read inside the try block, so an exception from it also ends as a
        // message on the page instead of leaving the page busy.
        auto auth = m_deps.auth ? m_deps.auth : AppConfig::auth();
        QString audience = m_deps.audience.value_or(AppConfig::auth0Audience());
        QMap<QString, QString> parameters = authParameters(isSignup);
        QString redirect = m_deps.redirectUrl.value_or(AppConfig::auth0RedirectUrl());
        QString scheme = m_deps.scheme.value_or(AppConfig::auth0Scheme());
        QStringList scopes = m_deps.scopes.value_or(AppConfig::auth0Scopes());
        const auth::VeskAuthCredentials credentials =
            co_await auth->login(std::move(audience), std::move(parameters), std::move(redirect), std::move(scheme),
                                 std::move(scopes));
        const QString userId = credentials.user.subject;
        PreferencesStore &prefs = m_deps.preferences ? *m_deps.preferences : defaultPreferencesStore();
        prefs.setString(QStringLiteral("id"), userId);
        auto setUser = m_deps.setCrashReportUser;
        if (setUser)
            co_await setUser(userId);
        else
            co_await setCrashReportUser(userId);
        if (self && self->isShown()) {
            // Copied into the coroutine's frame: the function object, and whatever its own
            // coroutine reads from its captures, must stay alive during the wait even if the page
            // and m_deps go away.
            auto connectSession = m_deps.connectSession;
            if (connectSession)
                co_await connectSession();
        }
    } catch (const std::exception &e) {
        // A failed session connection lands here as well, after the user id has already been
        // stored, and shows as a sign-in error.
        failure = failureText(e);
    }
    if (!self || !self->isShown())
        co_return;
    // m_error was reset at the start, so a cancelled attempt leaves no error behind.
    if (failure && !isAuthCancellation(*failure))
        m_error = classifyError(*failure);
    // Success and failure both pass here. The flag and the address are cleared before rebuild(),
    // which then enables the buttons and hides the address box.
    m_isLoading = false;
    m_browserAddress.reset();
    rebuild();
}

// Asks first, then discards. m_isDiscarding is set only after the answer, so the page is not busy
// while the question is open.
QCoro::Task<void> LoginPage::discardMissingUploadsFlow()
{
    if (m_isLoading || m_isDiscarding)
        co_return;
    const LiveGuard guard(this);
    std::optional<bool> answer;
    if (auto confirm = m_deps.confirmDiscard) {
        answer = co_await confirm(this);
    } else {
        ui::ConfirmSheetOptions options;
        options.isDestructive = true;
        answer = co_await ui::UIHelpers::showConfirmBottomSheet(
            this, QStringLiteral("Discard pending upload?"),
            QStringLiteral("The edits in the missing file were never uploaded and cannot be recovered on this "
                           "computer. Everything already in the cloud stays available."),
            QStringLiteral("Discard upload"), options);
    }
    // The flags are tested again because a sign-in may have started while the question was open.
    // An answer of false and a missing answer both stop here, since only a contained true equals
    // true.
    if (!guard || !guard->isShown() || answer != true || m_isLoading || m_isDiscarding)
        co_return;
    m_isDiscarding = true;
    rebuild();
    std::optional<QString> failure;
    try {
        auto discard = m_deps.discardMissingUploads;
        // A missing callback is thrown inside the try block, so it takes the same path as a failed
        // discard: log entry and message.
        if (!discard)
            throw std::runtime_error("Discarding uploads is not available");
        co_await discard();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        // Never thrown out of the page: logged, and the user is told.
        AppLogger::error(QStringLiteral("Failed to discard the missing uploads"), *failure);
        // Comes before the check of the guard and uses nothing of the page, so the user hears of
        // the failure even if the page is gone by then.
        ui::UIHelpers::showErrorSnackBar(
            QStringLiteral("The pending upload could not be discarded. Please try again."));
    }
    if (!guard || !guard->isShown())
        co_return;
    // m_localDataIssue is left as it is, also after success; banner and discard button stay until
    // setLocalDataIssue() brings another value.
    m_isDiscarding = false;
    rebuild();
}

// --- The error banner ------------------------------------------------------------

LoginErrorBanner::LoginErrorBanner(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LoginErrorBanner"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout does not ask heightForWidth(), and a long message would be cut
    // off at the hinted height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const QString &LoginErrorBanner::message() const { return m_message; }

void LoginErrorBanner::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    // The height depends on the message, so the layout has to ask again; update() alone would
    // repaint in the old box.
    updateGeometry();
    update();
}

int LoginErrorBanner::heightForWidth(int width) const
{
    const BannerLook &l = bannerLook();
    // At a width of 490 this is 490 - 32 - 18 - 12 = 428. The lower limit of 1 keeps the rectangle
    // valid when the banner is narrower than its padding and icon.
    const int textWidth = std::max(1, int(width - 2 * l.padding - l.glyph - l.gap));
    const QFontMetrics metrics(AppTextStyles::bodyRegularS().font());
    const int textHeight =
        metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_message).height();
    // A text lower than the icon still gets the icon's 18 pixels, so the banner is at least 50
    // high.
    return int(2 * l.padding + std::max<double>(l.glyph, textHeight));
}

QSize LoginErrorBanner::sizeHint() const { return {loginLook().columnWidth, heightForWidth(loginLook().columnWidth)}; }

void LoginErrorBanner::paintEvent(QPaintEvent *)
{
    const auto set = ui::AppColorsContext::colors(this);
    const BannerLook &l = bannerLook();
    const bool light = set.brightness == ui::Brightness::light;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the outline to pixel centres, so the one pixel pen stays inside the widget and draws
    // sharp straight edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!light)
        ui::ShadowPainter::paint(p, box, l.radius, set.pressedShadow());
    QPainterPath path;
    path.addRoundedRect(box, l.radius, l.radius);
    QColor fill = light ? set.destructive : set.destructivePressedFill;
    // Set on a copy of the theme colour; the outline below uses its colour with the alpha the
    // theme gives it.
    fill.setAlphaF(light ? l.lightFillAlpha : l.darkFillAlpha);
    p.fillPath(path, fill);
    p.setPen(QPen(light ? set.destructiveHover : set.destructivePressedFill, 1));
    p.drawPath(path);

    const QRectF glyph(l.padding, l.padding, l.glyph, l.glyph);
    ui::paintIcon(p, glyph,
                  light ? QStringLiteral("assets/icons/icon_error_close_light.svg")
                        : QStringLiteral("assets/icons/icon_error_close.svg"),
                  std::nullopt);
    // Must agree with heightForWidth(): the text starts at 46 and, at a width of 490, has 490 - 46
    // - 16 = 428 pixels, the width it was measured with. Changing font, padding or gap on one side
    // only would clip the last line.
    const double left = l.padding + l.glyph + l.gap;
    p.setFont(AppTextStyles::bodyRegularS().font());
    p.setPen(set.textPrimary);
    p.drawText(QRectF(left, l.padding, width() - left - l.padding, height() - 2 * l.padding),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_message);
}

} // namespace corvane
