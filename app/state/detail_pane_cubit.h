#pragma once

// The detail pane's stack of overrides: a person or a podcast opened on top
// of the item selected in the middle pane; "Back" pops it.
//
// The stack and its holder are templates over the person and podcast record
// types, which only need an `id` member; instantiate them with the app's
// records:
//     using DetailPaneCubit = BasicDetailPaneCubit<Contact, Recording>;

#include "app/state/cubit.h"

#include <QList>

#include <optional>
#include <utility>
#include <variant>

namespace corvane {

// A person's page. Two compare equal when they show the same person (id).
template<typename Contact>
struct ContactDetailOverrideOf {
    Contact contact;
    bool operator==(const ContactDetailOverrideOf &other) const { return contact.id == other.contact.id; }
};

// A podcast's page. Two compare equal when they show the same recording
// (id), whatever else changed in the record.
template<typename Recording>
struct RecordingDetailOverrideOf {
    Recording recording;
    bool operator==(const RecordingDetailOverrideOf &other) const { return recording.id == other.recording.id; }
};

template<typename Contact, typename Recording>
class BasicDetailPaneStack {
public:
    using ContactDetailOverride = ContactDetailOverrideOf<Contact>;
    using RecordingDetailOverride = RecordingDetailOverrideOf<Recording>;
    using DetailOverride = std::variant<ContactDetailOverride, RecordingDetailOverride>;

    BasicDetailPaneStack() = default;

    // The overrides, the top last.
    const QList<DetailOverride> &overrides() const { return m_overrides; }
    qsizetype size() const { return m_overrides.size(); }
    bool isNotEmpty() const { return !m_overrides.isEmpty(); }
    std::optional<DetailOverride> top() const
    {
        if (m_overrides.isEmpty())
            return std::nullopt;
        return m_overrides.last();
    }

    [[nodiscard]] BasicDetailPaneStack push(DetailOverride entry) const
    {
        BasicDetailPaneStack next = *this;
        next.m_overrides.append(std::move(entry));
        return next;
    }
    // An empty stack pops to itself.
    [[nodiscard]] BasicDetailPaneStack pop() const
    {
        BasicDetailPaneStack next = *this;
        if (!next.m_overrides.isEmpty())
            next.m_overrides.removeLast();
        return next;
    }

    bool operator==(const BasicDetailPaneStack &other) const { return m_overrides == other.m_overrides; }

private:
    QList<DetailOverride> m_overrides;
};

template<typename Contact, typename Recording>
class BasicDetailPaneCubit : public Cubit<BasicDetailPaneStack<Contact, Recording>> {
    using Stack = BasicDetailPaneStack<Contact, Recording>;

public:
    explicit BasicDetailPaneCubit(QObject *parent = nullptr) : Cubit<Stack>(Stack{}, parent) {}

    void pushContact(Contact contact)
    {
        this->emitState(this->state().push(typename Stack::ContactDetailOverride{std::move(contact)}));
    }
    void pushRecording(Recording recording)
    {
        this->emitState(this->state().push(typename Stack::RecordingDetailOverride{std::move(recording)}));
    }
    // Nothing happens on an empty stack.
    void pop()
    {
        if (this->state().isNotEmpty())
            this->emitState(this->state().pop());
    }
    void clear() { this->emitState(Stack{}); }
};

} // namespace corvane
