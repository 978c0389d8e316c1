/*
 * Runs a search field over a results view, with the keyboard driving both. The body holds the
 * query and the selected row, handles the keys and asks a builder for the results view whenever
 * the text, selection or config changes. The list base supplies that builder and answers with a
 * loading, error or empty view, or with one virtual list that it keeps. Its setCore pushes the row
 * count and callbacks into the body, whose rebuild then calls back into buildResults. Row numbers
 * include a create row where there is one, so they are turned into match numbers before a match is
 * built or chosen.
 */
#include "editor_ui/views/search_picker.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_icon.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane::ui {

// ---- Body ------------------------------------------------------------------

SearchPickerBody::SearchPickerBody(SearchPickerBodyConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("SearchPickerBody"));
    setFocusPolicy(Qt::StrongFocus); // the fallback when there is no input or the list was entered
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    SearchFieldConfig search;
    search.hintText = m_config.hintText;
    search.autofocus = true;
    search.onChanged = [this](const QString &text) {
        // The index belonged to the results of the old text, so a new text starts with nothing
        // selected.
        m_selected.reset();
        rebuild();
        if (m_config.onQueryChanged) {
            // Copied out first because the callback may lead to setConfig, which replaces m_config
            // and would destroy the function while it runs. The other callbacks in this class are
            // copied for the same reason.
            const auto onQueryChanged = m_config.onQueryChanged;
            onQueryChanged(text);
        }
    };
    m_search = new SearchField(std::move(search), nullptr, time);
    // The filter sees key presses before the input does, so the arrows, Enter and Escape can drive
    // the list while the user types.
    m_search->input()->installEventFilter(this);
    auto *searchBox = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(m_config.searchPadding);
    searchLayout->addWidget(m_search);
    searchBox->setObjectName(QStringLiteral("search-box"));
    // In the column first: shown without a parent it would open as a window of its own.
    column->addWidget(searchBox);
    searchBox->setVisible(m_config.showSearch);
    // The builder therefore runs before this constructor returns, and whatever it uses must exist
    // before the body is made.
    rebuild();
}

SearchPickerBody::~SearchPickerBody() = default;

void SearchPickerBody::setConfig(SearchPickerBodyConfig config)
{
    m_config = std::move(config);
    // The hint follows the owner's config, not only the first one.
    if (m_search && m_search->config().hintText != m_config.hintText) {
        // Starting from the current config keeps onChanged and the other settings; only the hint
        // differs.
        SearchFieldConfig search = m_search->config();
        search.hintText = m_config.hintText;
        m_search->setConfig(std::move(search));
    }
    if (auto *box = findChild<QWidget *>(QStringLiteral("search-box"), Qt::FindDirectChildrenOnly))
        box->setVisible(m_config.showSearch);
    // Rows went away under the selection: it moves to the new last row.
    if (m_selected && *m_selected >= m_config.itemCount) {
        // With row 7 selected and 5 rows left, the selection becomes row 4.
        if (m_config.itemCount > 0)
            m_selected = m_config.itemCount - 1;
        else
            m_selected.reset();
    }
    rebuild();
}

QString SearchPickerBody::query() const { return m_search->text(); }

SearchPickerController SearchPickerBody::controller()
{
    SearchPickerController c;
    c.query = query();
    // This is the selection at the time of the call, so a change of selection has to be followed
    // by rebuild for the rows to show it.
    c.selectedIndex = m_selected;
    // The controller may outlive the body, for instance inside a row builder; attaching a list
    // then does nothing.
    const LiveGuard guard(this);
    c.attachList = [guard](VirtualList *list) {
        if (guard)
            guard->m_list = list;
    };
    c.keyForIndex = [](int index) { return index; };
    return c;
}

void SearchPickerBody::rebuild()
{
    QWidget *results = m_config.resultsBuilder ? m_config.resultsBuilder(controller()) : nullptr;
    // A builder that returns the same view again skips the swap; only its height and visibility
    // are refreshed below.
    if (results != m_results) {
        // The builder's owner keeps or deletes the views it built (a list it
        // shows again after a loading state must survive being replaced).
        if (m_results) {
            layout()->removeWidget(m_results);
            m_results->hide();
        }
        m_results = results;
        if (results)
            static_cast<QVBoxLayout *>(layout())->addWidget(results, 1);
    }
    if (m_results) {
        if (m_config.resultsHeight)
            m_results->setFixedHeight(*m_config.resultsHeight);
        // A view that was swapped out earlier was hidden then, so it must be shown when it comes
        // back.
        m_results->show();
    }
}

void SearchPickerBody::takeKeys()
{
    // A hidden field cannot hold the focus, so without the search box the body itself takes the
    // keys.
    if (m_config.showSearch)
        m_search->input()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void SearchPickerBody::moveSelection(int delta)
{
    const int count = m_config.itemCount;
    if (count <= 0)
        return;
    // The first Down picks row 0 and the first Up the last row. After that the ends hold without
    // wrapping: with 5 rows, Down on row 4 stays on 4.
    if (!m_selected)
        m_selected = delta > 0 ? 0 : count - 1;
    else
        m_selected = std::clamp(*m_selected + delta, 0, count - 1);
    // Rebuilding comes first, so that the builder has attached its list before it is asked to
    // scroll.
    rebuild();
    scrollToSelected(delta > 0 ? ScrollAlign::end : ScrollAlign::start);
}

void SearchPickerBody::scrollToSelected(ScrollAlign align)
{
    if (m_selected && m_list)
        m_list->ensureVisible(*m_selected, align);
}

void SearchPickerBody::activateSelected()
{
    if (!m_selected) {
        if (m_config.onActivateUnselected) {
            const auto onActivateUnselected = m_config.onActivateUnselected;
            onActivateUnselected();
        }
        return;
    }
    if (!m_config.onActivate)
        return;
    const auto onActivate = m_config.onActivate;
    onActivate(*m_selected);
}

// Returning true swallows the key: the input does not see it, or the base class does not handle
// it. False lets it take its normal course.
bool SearchPickerBody::handleKey(QKeyEvent *event, bool fromInput)
{
    switch (event->key()) {
    case Qt::Key_Down:
        // Moving the focus off the input makes later Left and Right arrive with fromInput false,
        // which is what lets them reach onHorizontal.
        if (fromInput && m_config.onHorizontal)
            setFocus(Qt::OtherFocusReason); // the list is entered
        moveSelection(+1);
        return true;
    case Qt::Key_Up:
        // Up on the first row, or with no selection, leads back to the input. This applies only
        // with onHorizontal, since otherwise Down did not take the focus from the input.
        if (m_config.showSearch && m_config.onHorizontal && !m_search->input()->hasFocus() &&
            (!m_selected || *m_selected == 0)) {
            m_selected.reset();
            rebuild();
            m_search->input()->setFocus(Qt::OtherFocusReason);
            return true;
        }
        moveSelection(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: activateSelected(); return true;
    case Qt::Key_Escape:
        // Escape is swallowed even when there is no dismiss callback.
        if (m_config.onDismiss) {
            const auto onDismiss = m_config.onDismiss;
            onDismiss();
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // In the input, Left and Right still move the text cursor.
        if (fromInput || !m_config.onHorizontal)
            return false;
        {
            const auto onHorizontal = m_config.onHorizontal;
            onHorizontal(event->key() == Qt::Key_Left ? -1 : +1);
        }
        return true;
    default: return false;
    }
}

bool SearchPickerBody::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search->input() && event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent *>(event), true);
    return QWidget::eventFilter(watched, event);
}

void SearchPickerBody::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(event, false))
        QWidget::keyPressEvent(event);
}

void SearchPickerBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // With a search box the field has autofocus. Without one the body takes the focus on its first
    // showing only, so being shown again does not pull the focus from elsewhere.
    if (m_config.showSearch || m_focusedOnce)
        return;
    m_focusedOnce = true;
    const LiveGuard self(this);
    FrameScheduler::instance().addPostFrameCallback(
        [self] {
            // The body may have been deleted or hidden between the request and the end of the
            // frame.
            if (self && self->isVisible())
                self->setFocus(Qt::OtherFocusReason);
        },
        this);
}

// ---- List ------------------------------------------------------------------

SearchPickerListBase::SearchPickerListBase(QWidget *parent, KitTime time) : QWidget(parent), m_time(time)
{
    setObjectName(QStringLiteral("SearchPickerList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must come before the body, whose constructor already calls buildResults and can reach
    // m_list.
    m_list = new VirtualList({}, nullptr, time);
    m_list->hide();
    SearchPickerBodyConfig body;
    body.resultsBuilder = [this](const SearchPickerController &c) { return buildResults(c); };
    body.onQueryChanged = [this](const QString &q) {
        // Stored before queryChanged, so that a setCore made from there works out its rows and
        // state with the new text.
        m_query = q;
        queryChanged(q);
    };
    body.onActivate = [this](int row) { activate(row); };
    // A typed name that matches nothing offers only the create row: Enter on
    // the name takes it, as it would once chosen with the arrow keys.
    body.onActivateUnselected = [this] {
        if (onlyCreate())
            activate(0);
    };
    m_body = new SearchPickerBody(std::move(body), nullptr, time);
    layout->addWidget(m_body);
}

bool SearchPickerListBase::pinnedCreate() const { return m_core.pinCreateRow && bool(m_core.createRowBuilder); }

// True when the create row stands in for missing matches: text other than spaces is typed, nothing
// matches and the row is not pinned.
bool SearchPickerListBase::onlyCreate() const
{
    return !m_core.pinCreateRow && m_core.showSearch && !m_query.trimmed().isEmpty() && m_core.matchCount == 0 &&
           bool(m_core.createRowBuilder);
}

int SearchPickerListBase::rowCount() const
{
    if (onlyCreate())
        return 1;
    // Three matches with a pinned create row make 4 rows.
    return m_core.matchCount + (pinnedCreate() ? 1 : 0);
}

SearchPickerState SearchPickerListBase::state() const
{
    // The order sets the precedence: loading hides an error, and an error hides the rows. A create
    // row of either kind keeps the list on screen with no matches.
    if (m_core.isLoading)
        return SearchPickerState::loading;
    if (m_core.errorText)
        return SearchPickerState::error;
    if (m_core.matchCount == 0 && !onlyCreate() && !pinnedCreate())
        return SearchPickerState::empty;
    return SearchPickerState::rows;
}

void SearchPickerListBase::setCore(SearchPickerListCore core)
{
    m_core = std::move(core);
    // Copying the current config keeps the builder and the callbacks set in the constructor.
    SearchPickerBodyConfig body = m_body->config();
    body.hintText = m_core.hintText;
    body.itemCount = rowCount();
    body.onDismiss = m_core.onDismiss;
    body.showSearch = m_core.showSearch;
    body.resultsHeight = m_core.resultsHeight;
    m_stateShown.reset(); // the rows may have changed
    // The same count and query can now stand for different data, so the next build must not take
    // the updateRows path.
    m_listFresh = false;
    // A clicked row holds the keys, and the rows are built anew: the keys
    // stay with the picker (Escape, the arrows) rather than going to nothing.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const bool rowHadKeys = focused && m_list->isAncestorOf(focused);
    m_body->setConfig(std::move(body));
    // The guarded pointer turns null if the rebuild deleted the focused row; a row that was only
    // hidden counts as lost too.
    if (rowHadKeys && (!focused || !focused->isVisible()) && m_body->isVisible())
        m_body->takeKeys();
}

QWidget *SearchPickerListBase::buildResults(const SearchPickerController &controller)
{
    const SearchPickerState now = state();
    if (now != SearchPickerState::rows) {
        // The same state returns the same view, so moving the selection or typing does not restart
        // it. setCore clears m_stateShown to force a new one, for example for a changed error
        // text.
        if (m_stateView && m_stateShown == now)
            return m_stateView;
        m_stateShown = now;
        auto *view = new QWidget;
        auto *column = new QVBoxLayout(view);
        if (now != SearchPickerState::empty)
            column->setAlignment(Qt::AlignCenter);
        if (now == SearchPickerState::loading) {
            column->addWidget(new ProgressSpinner(ProgressSpinnerSize::small, std::nullopt, nullptr, m_time), 0,
                              Qt::AlignCenter);
        } else if (now == SearchPickerState::error) {
            // The 48 px error outline, in the ambient text colour.
            auto *glyph = new TapTarget(
                QSize(48, 48),
                [](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
                    paintIcon(p, r, iconAsset(QStringLiteral("icon_error_outline")), set.textPrimary);
                },
                nullptr);
            glyph->setObjectName(QStringLiteral("search-error-glyph"));
            column->addWidget(glyph, 0, Qt::AlignCenter);
            column->addSpacing(16);
            column->addWidget(new KitText(*m_core.errorText, [](const AppColorsExt &s) {
                return AppTextStyles::bodyRegularM(s.textPrimary);
            }), 0, Qt::AlignCenter);
        } else {
            // Centred by stretches rather than by the column's alignment: an
            // aligned column is as tall as its one-line hint, and wrapped
            // lines beyond it would be cut off.
            column->setContentsMargins(24, 48, 24, 48);
            column->addStretch(1);
            column->addWidget(new KitText(m_core.emptyTitle,
                                          [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                          KitText::Mode::wrapped, Qt::AlignHCenter),
                              0);
            column->addSpacing(8);
            column->addWidget(
                new KitText(m_core.emptySubtitle,
                            [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                            KitText::Mode::wrapped, Qt::AlignHCenter),
                0);
            column->addStretch(1);
        }
        // Deletion is deferred because the body may still have the old view in its layout: rebuild
        // removes and hides it only after this method returns.
        if (m_stateView)
            m_stateView->deleteLater(); // the state it showed is over
        m_stateView = view;
        return view;
    }
    if (m_stateView) {
        m_stateView->deleteLater();
        m_stateView = nullptr;
        // Without this, the record would still name a state whose view is gone.
        m_stateShown.reset();
    }
    // Gives the body the list that scrollToSelected moves.
    controller.attachList(m_list);
    const bool pinned = pinnedCreate();
    const bool only = onlyCreate();
    const QString trimmed = m_query.trimmed();
    VirtualListConfig list;
    list.count = rowCount();
    list.spacing = 4;
    list.padding = QMargins(8, m_core.showSearch ? 0 : 8, 8, 8);
    // The layout flags and the text are captured by value, so rows built later agree with the
    // count worked out here. The matches themselves are read through m_core at that time.
    list.buildRow = [this, pinned, only, trimmed, controller](int row) -> QWidget * {
        if ((only || pinned) && row == 0)
            return m_core.createRowBuilder ? m_core.createRowBuilder(trimmed, controller) : nullptr;
        // With a pinned create row, list row 3 is match 2. The item builder gets both numbers,
        // since the controller's selected index counts list rows.
        const int match = pinned ? row - 1 : row;
        return m_core.buildItem ? m_core.buildItem(match, controller, row) : nullptr;
    };
    // Measurements are kept only if the count and query are unchanged and setCore has not run
    // since the last build.
    const bool sameRows = m_list->config().count == list.count && m_listQuery == m_query && m_listFresh;
    if (sameRows) {
        // Only the selection moved: keep what was measured.
        m_list->updateRows(std::move(list));
    } else {
        m_list->setConfig(std::move(list));
    }
    m_listQuery = m_query;
    m_listFresh = true;
    return m_list;
}

void SearchPickerListBase::activate(int row)
{
    // A pinned create row can be taken with nothing typed, so onCreate may receive an empty
    // string.
    if (onlyCreate() || (pinnedCreate() && row == 0)) {
        if (m_core.onCreate) {
            const auto onCreate = m_core.onCreate;
            onCreate(m_query.trimmed());
        }
        return;
    }
    const int match = pinnedCreate() ? row - 1 : row;
    // A row outside the current matches is ignored without any callback.
    if (match < 0 || match >= m_core.matchCount || !m_core.onSelectedMatch)
        return;
    const auto onSelected = m_core.onSelectedMatch;
    onSelected(match);
}

} // namespace corvane::ui
