#pragma once

#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

class SearchField;
class SearchPickerBody;

// What the owner's results see of the body on each rebuild.
struct SearchPickerController {
    QString query{};
    std::optional<int> selectedIndex{};
    // The list to scroll rows into view with; the results attach theirs.
    std::function<void(VirtualList *)> attachList{};
    // A stable key per row index for as long as the body lives.
    std::function<int(int index)> keyForIndex{};
};

struct SearchPickerBodyConfig {
    QString hintText{};
    std::function<void(const QString &)> onQueryChanged{};
    // The view below the search field; the builder's owner keeps or deletes
    // the views it returns.
    std::function<QWidget *(const SearchPickerController &)> resultsBuilder{};
    int itemCount = 0;
    std::function<void(int index)> onActivate{};
    // Enter while no row is selected.
    std::function<void()> onActivateUnselected{};
    std::function<void()> onDismiss{};
    std::optional<int> resultsHeight{};
    QMargins searchPadding{};
    bool showSearch = true;
    std::function<void(int direction)> onHorizontal{};
};

// A search input over rows with a selection the arrow keys move, Enter
// activates and Escape dismisses. It knows only how many rows there are.
class SearchPickerBody : public QWidget {
    Q_OBJECT
public:
    explicit SearchPickerBody(SearchPickerBodyConfig config, QWidget *parent = nullptr,
                              KitTime time = KitTime::system());
    ~SearchPickerBody() override;
    const SearchPickerBodyConfig &config() const { return m_config; }
    void setConfig(SearchPickerBodyConfig config);

    std::optional<int> selectedIndex() const { return m_selected; }
    CORVANE_UI_EXPORT QString query() const;
    SearchField *searchField() const { return m_search; }
    QWidget *results() const { return m_results; }
    SearchPickerController controller();
    void moveSelection(int delta);
    // The keys to the search input, or to the body when it has none.
    void takeKeys();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool handleKey(QKeyEvent *event, bool fromInput);
    void rebuild();
    void scrollToSelected(ScrollAlign align);
    void activateSelected();

    SearchPickerBodyConfig m_config;
    KitTime m_time;
    SearchField *m_search = nullptr;
    QPointer<QWidget> m_results;
    QPointer<VirtualList> m_list;
    std::optional<int> m_selected;
    bool m_focusedOnce = false;
};

// The type-free core of SearchPickerList: states, the create row, the rows.
struct SearchPickerListCore {
    QString hintText{};
    bool isLoading = false;
    std::optional<QString> errorText{};
    int matchCount = 0;
    std::function<QWidget *(int match, const SearchPickerController &, int row)> buildItem{};
    std::function<void(int match)> onSelectedMatch{};
    std::function<void()> onDismiss{};
    QString emptyTitle{};
    QString emptySubtitle{};
    std::function<QWidget *(const QString &trimmedQuery, const SearchPickerController &)> createRowBuilder{};
    std::function<void(const QString &)> onCreate{};
    bool pinCreateRow = false;
    bool showSearch = true;
    std::optional<int> resultsHeight{};
};

enum class SearchPickerState { loading, error, empty, rows };

class SearchPickerListBase : public QWidget {
    Q_OBJECT
public:
    explicit SearchPickerListBase(QWidget *parent = nullptr, KitTime time = KitTime::system());
    SearchPickerBody *body() const { return m_body; }
    VirtualList *list() const { return m_list; }
    QString query() const { return m_query; }
    CORVANE_UI_EXPORT SearchPickerState state() const;
    CORVANE_UI_EXPORT bool onlyCreate() const;
    CORVANE_UI_EXPORT bool pinnedCreate() const;
    CORVANE_UI_EXPORT int rowCount() const;

protected:
    void setCore(SearchPickerListCore core);
    // The owner's query changed: the typed part filters again.
    virtual void queryChanged(const QString &query) = 0;

private:
    QWidget *buildResults(const SearchPickerController &controller);
    void activate(int row);

    SearchPickerListCore m_core;
    QString m_query;
    SearchPickerBody *m_body = nullptr;
    VirtualList *m_list = nullptr;
    QPointer<QWidget> m_stateView;
    std::optional<SearchPickerState> m_stateShown;
    QString m_listQuery;
    bool m_listFresh = false; // the list shows the current rows
    KitTime m_time;
};

template<typename T>
struct SearchPickerListConfig {
    QString hintText{};
    std::vector<T> items{};
    bool isLoading = false;
    std::optional<QString> errorText{};
    std::function<bool(const T &, const QString &)> filter{};
    std::function<QWidget *(const T &, const SearchPickerController &, int row)> itemBuilder{};
    std::function<void(const T &)> onSelected{};
    std::function<void()> onDismiss{};
    QString emptyTitle{};
    QString emptySubtitle{};
    std::function<QWidget *(const QString &, const SearchPickerController &)> createRowBuilder{};
    std::function<void(const QString &)> onCreate{};
    bool pinCreateRow = false;
    bool showSearch = true;
    std::optional<int> resultsHeight{};
};

// A search picker over items of any type, filtered by the owner's predicate,
// with loading, error and empty states and an optional create row.
template<typename T>
class SearchPickerList : public SearchPickerListBase {
public:
    explicit SearchPickerList(SearchPickerListConfig<T> config, QWidget *parent = nullptr,
                              KitTime time = KitTime::system())
        : SearchPickerListBase(parent, time)
    {
        setConfig(std::move(config));
    }
    void setConfig(SearchPickerListConfig<T> config)
    {
        m_config = std::move(config);
        refilter();
    }
    const std::vector<std::size_t> &matches() const { return m_matches; }

protected:
    void queryChanged(const QString &) override { refilter(); }

private:
    void refilter()
    {
        m_matches.clear();
        const QString q = query();
        for (std::size_t i = 0; i < m_config.items.size(); ++i)
            if (q.isEmpty() || !m_config.filter || m_config.filter(m_config.items[i], q))
                m_matches.push_back(i);
        SearchPickerListCore core;
        core.hintText = m_config.hintText;
        core.isLoading = m_config.isLoading;
        core.errorText = m_config.errorText;
        core.matchCount = int(m_matches.size());
        core.buildItem = [this](int match, const SearchPickerController &c, int row) -> QWidget * {
            if (!m_config.itemBuilder)
                return nullptr;
            return m_config.itemBuilder(m_config.items[m_matches[std::size_t(match)]], c, row);
        };
        core.onSelectedMatch = [this](int match) {
            if (!m_config.onSelected)
                return;
            const auto onSelected = m_config.onSelected;
            const T item = m_config.items[m_matches[std::size_t(match)]];
            onSelected(item);
        };
        core.onDismiss = m_config.onDismiss;
        core.emptyTitle = m_config.emptyTitle;
        core.emptySubtitle = m_config.emptySubtitle;
        core.createRowBuilder = m_config.createRowBuilder;
        core.onCreate = m_config.onCreate;
        core.pinCreateRow = m_config.pinCreateRow;
        core.showSearch = m_config.showSearch;
        core.resultsHeight = m_config.resultsHeight;
        setCore(std::move(core));
    }

    SearchPickerListConfig<T> m_config;
    std::vector<std::size_t> m_matches;
};

} // namespace corvane::ui
