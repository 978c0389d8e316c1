#pragma once

// The command palette: a keyboard-first search over podcasts, people and
// folders, opened from the home window (Ctrl+P and the sidebar's Search).

#include "app/app_export.h"
#include "app/state/library/search_cubit.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane {

class ContactCubit;
class NavigationCubit;
class RecordingCubit;

namespace ui {
class RouteStack;
class SearchPickerBody;
} // namespace ui

enum class PaletteCategory { podcasts, contacts, folders };

QString paletteCategoryLabel(PaletteCategory category);
// The categories, in their fixed order, that have at least one result.
std::vector<PaletteCategory> paletteAvailableCategories(const SearchState &state);
// None without results; the chosen one while it has results; else the first with results.
CORVANE_APP_EXPORT std::optional<PaletteCategory>
paletteEffectiveCategory(const SearchState &state, std::optional<PaletteCategory> chosen);

// A transcript snippet split for drawing: an optional speaker name, then
// plain and highlighted runs (highlights sit between 【 and 】).
struct SnippetRun {
    QString text;
    bool highlighted = false;
    bool operator==(const SnippetRun &) const = default;
};
struct TranscriptSnippetParts {
    QString speaker; // empty: no speaker prefix
    std::vector<SnippetRun> runs;
};
CORVANE_APP_EXPORT TranscriptSnippetParts parseTranscriptSnippet(const QString &snippet);

// Draws a snippet: the speaker's name in bold, highlights as yellow chips,
// everything as plain text, at most two lines ending in an ellipsis.
class TranscriptSnippetView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptSnippetView(const QString &snippet, QWidget *parent = nullptr);
    const TranscriptSnippetParts &parts() const { return m_parts; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TranscriptSnippetParts m_parts;
};

// What the palette does with a chosen row.
struct CommandPaletteActions {
    std::function<void(const QString &)> search{};
    std::function<void(const Recording &)> openPodcast{};
    std::function<void(const Contact &)> openContact{};
    std::function<void(const Folder &)> openFolder{};
    std::function<void()> close{};
};

// The palette's card: the search field, the category pills and the results.
class CORVANE_APP_EXPORT CommandPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr int resultsHeight = 400;
    static constexpr int maxEdge = 600;
    static constexpr int sideMargin = 24;

    explicit CommandPalette(CommandPaletteActions actions, QWidget *parent = nullptr,
                            ui::KitTime time = ui::KitTime::system());

    void setSearchState(const SearchState &state);
    const SearchState &searchState() const { return m_state; }
    std::optional<PaletteCategory> chosenCategory() const { return m_chosen; }
    std::optional<PaletteCategory> activeCategory() const;
    bool pillsShown() const;
    int rowCount() const;
    ui::SearchPickerBody *body() const { return m_body; }
    void setActiveCategory(PaletteCategory category);
    // Moves the active category by -1 or +1, clamped at both ends.
    void cycleActiveCategory(int direction);
    void activateItem(int index);

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followFrameWidth();
    void rebuild();
    QWidget *buildResults();
    QWidget *buildRecentPodcasts(std::optional<int> selected);
    QWidget *buildCategoryResults(PaletteCategory category, std::optional<int> selected);
    QWidget *podcastCard(const RecordingSearchResult &result, int row, std::optional<int> selected);
    QWidget *messageView(const QString &title, const QString &body);

    CommandPaletteActions m_actions;
    ui::KitTime m_time;
    SearchState m_state;
    std::optional<PaletteCategory> m_chosen;
    ui::SearchPickerBody *m_body = nullptr;
    QPointer<QWidget> m_results;
};

// The app-wide holders the palette searches and navigates with; each may be
// missing (a test's), which skips what needs it.
struct CommandPaletteServices {
    SearchCubit *search = nullptr;
    NavigationCubit *navigation = nullptr;
    RecordingCubit *recordings = nullptr;
    ContactCubit *contacts = nullptr;
    ui::RouteStack *navigator = nullptr;
    ui::KitTime time = ui::KitTime::system();
};

// Opens the palette over the window of `context` on the next frame; further
// requests before then open no second one, and a request while a palette is
// open replaces it with a fresh one.
CORVANE_APP_EXPORT void showCommandPalette(QWidget *context, CommandPaletteServices services);
// The open palette, if any (for tests and the window's own checks).
CORVANE_APP_EXPORT CommandPalette *openCommandPalette();

// Closes every page above the navigator's first one (an editor included),
// shows the section and, on the next frame, selects the item.
void paletteGoToPodcast(const CommandPaletteServices &services, const Recording &podcast);
CORVANE_APP_EXPORT void paletteGoToContact(const CommandPaletteServices &services, const Contact &contact);
CORVANE_APP_EXPORT void paletteGoToFolder(const CommandPaletteServices &services, const Folder &folder);

} // namespace corvane
