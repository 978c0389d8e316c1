/*
 * Turns the session's toast requests into window toasts: the sink maps kind, duration and title
 * onto the toast options, then shows the text.
 */
#include "app/state/recording/editor_toast_presenter.h"

#include "editor_ui/views/vesk_toast.h"

namespace corvane {

namespace {

ui::VeskToastType toastType(EditorToastKind kind)
{
    switch (kind) {
    case EditorToastKind::success:
        return ui::VeskToastType::success;
    case EditorToastKind::error:
        return ui::VeskToastType::error;
    case EditorToastKind::info:
        break;
    }
    // Reached for info and for a value outside the enumerators, so each path returns a type.
    return ui::VeskToastType::info;
}

} // namespace

EditorToastSink presenterToastSink()
{
    return [](const EditorToast &toast) {
        ui::VeskToastOptions options;
        options.type = toastType(toast.kind);
        options.autoCloseDuration = toast.duration;
        options.title = toast.title;
        ui::VeskToast::show(toast.text, std::move(options));
    };
}

} // namespace corvane
