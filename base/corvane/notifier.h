#pragma once

// The observable single value shared by the application and the views: a
// value plus change listeners. Views follow `changed()` and read `value()`;
// the owner writes with `setValue`, which notifies only on a real change.

#include <QObject>

#include <utility>

#include "corvane/base_export.h"

namespace corvane {

// Anything that tells its listeners that it changed.
class CORVANE_BASE_EXPORT ChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();

protected:
    void notifyListeners() { emit changed(); }
};

// One value that listeners can follow.
template<typename T>
class ValueNotifier : public ChangeNotifier {
public:
    explicit ValueNotifier(T value = T{}, QObject *parent = nullptr) : ChangeNotifier(parent), m_value(std::move(value))
    {
    }

    const T &value() const { return m_value; }
    // Stores the value and notifies when it differs from the current one.
    void setValue(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        notifyListeners();
    }

private:
    T m_value;
};

using BoolNotifier = ValueNotifier<bool>;
using RealNotifier = ValueNotifier<double>;
using CountNotifier = ValueNotifier<int>;

} // namespace corvane
