#pragma once

// The simple pages of the profile section: the coming-soon placeholder and
// the two pages that show only it, the privacy and support page, and the
// page of the "editing_rules" key.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

namespace ui {
class AnimatedValue;
class BaseCard;
}

// Centred, at most 320 px wide: the title over the message.
class CORVANE_APP_EXPORT ComingSoonPlaceholder : public QWidget {
    Q_OBJECT
public:
    ComingSoonPlaceholder(QString title, QString message, QWidget *parent = nullptr);
    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }

private:
    QString m_title;
    QString m_message;
};

// The detail frame, without a title row, around "Coming Soon".
class LanguagePage : public QWidget {
    Q_OBJECT
public:
    explicit LanguagePage(QWidget *parent = nullptr);
};

class PlanStoragePage : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT explicit PlanStoragePage(QWidget *parent = nullptr);
};

// The page of the "editing_rules" key, which no entry of the list selects: an empty frame.
class EditingRulesPage : public QWidget {
    Q_OBJECT
public:
    explicit EditingRulesPage(QWidget *parent = nullptr);
};

// A card with a label whose chevron fades in while the pointer is over it.
class CORVANE_APP_EXPORT SettingsLinkCard : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds fade{150};
    SettingsLinkCard(QString label, std::function<void()> onTap, QWidget *parent = nullptr,
                     ui::KitTime time = ui::KitTime::system());
    ~SettingsLinkCard() override;
    bool isHovered() const { return m_hovered; }
    // The chevron's opacity now, 0 to 1.
    double chevronOpacity() const;
    ui::BaseCard *card() const { return m_card; }

private:
    void setHovered(bool hovered);
    bool m_hovered = false;
    std::unique_ptr<ui::AnimatedValue> m_opacity;
    QPointer<QWidget> m_chevron;
    ui::BaseCard *m_card = nullptr;
};

// Where the privacy page's links lead; the external pages by default.
struct DataPrivacyLinks {
    std::function<void()> openTerms;
    std::function<void()> openPrivacy;
    std::function<void()> openContact;
    static DataPrivacyLinks external();
};

// "Privacy & Support": the privacy text, the two link cards and the contact row.
class DataPrivacyPage : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT explicit DataPrivacyPage(DataPrivacyLinks links = DataPrivacyLinks::external(), QWidget *parent = nullptr,
                             ui::KitTime time = ui::KitTime::system());
};

} // namespace corvane
