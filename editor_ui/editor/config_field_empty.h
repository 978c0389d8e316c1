#pragma once

// Whether a configuration field holds nothing: an absent callback, notifier,
// pointer, optional or stream, or an empty text. A plain value is never
// empty. Used by the field tables of the editor's configurations.

#include "corvane/event_stream.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

template<typename T>
bool configFieldEmpty(const std::function<T> &f)
{
    return !f;
}
template<typename T>
bool configFieldEmpty(const QPointer<T> &p)
{
    return p.isNull();
}
template<typename T>
bool configFieldEmpty(const std::shared_ptr<T> &p)
{
    return !p;
}
template<typename T>
bool configFieldEmpty(T *p)
{
    return p == nullptr;
}
template<typename T>
bool configFieldEmpty(const std::optional<T> &v)
{
    return !v.has_value();
}
template<typename T>
bool configFieldEmpty(const EventStream<T> &s)
{
    return !s.hasSource();
}
inline bool configFieldEmpty(const QString &text) { return text.isEmpty(); }
template<typename T>
bool configFieldEmpty(const T &)
{
    return false;
}

} // namespace corvane::ui
