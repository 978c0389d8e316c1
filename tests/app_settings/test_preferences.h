#pragma once

#include "app/services/preferences/preference_log.h"
#include "app/services/preferences/preferences_store.h"

#include <QStringList>

namespace corvane::testing {

// An in-memory store whose reads, writes, removals and clears can be made to
// fail, and which counts the writes that reached it.
class TestPreferencesStore : public MemoryPreferencesStore {
public:
    bool failRead = false;
    bool failWrite = false;
    bool failRemove = false;
    bool failClear = false;
    int writes = 0;

    std::optional<PreferenceValue> read(const QString &key) override
    {
        if (failRead)
            throw PreferencesError(QStringLiteral("injected read failure"));
        return MemoryPreferencesStore::read(key);
    }
    QStringList keys() override
    {
        if (failRead)
            throw PreferencesError(QStringLiteral("injected read failure"));
        return MemoryPreferencesStore::keys();
    }
    void write(const QString &key, const PreferenceValue &value) override
    {
        if (failWrite)
            throw PreferencesError(QStringLiteral("injected write failure"));
        ++writes;
        MemoryPreferencesStore::write(key, value);
    }
    void remove(const QString &key) override
    {
        if (failRemove)
            throw PreferencesError(QStringLiteral("injected remove failure"));
        MemoryPreferencesStore::remove(key);
    }
    void clear() override
    {
        if (failClear)
            throw PreferencesError(QStringLiteral("injected clear failure"));
        MemoryPreferencesStore::clear();
    }
};

// Collects the preference warnings logged while it lives, one line each:
// the message, then " | " and the error when one was given.
class WarningCapture {
public:
    WarningCapture()
    {
        m_previous = setPreferenceWarningSink([this](const QString &message, const QString &error) {
            lines << (error.isEmpty() ? message : message + QStringLiteral(" | ") + error);
        });
    }
    ~WarningCapture() { setPreferenceWarningSink(std::move(m_previous)); }

    QStringList lines;

private:
    PreferenceWarningSink m_previous;
};

} // namespace corvane::testing
