#pragma once

#include "app/app_export.h"

#include <QObject>

namespace corvane {

// The New Folder command's signal to the folders section: each request()
// is one request to open the inline create field.
class CORVANE_APP_EXPORT FolderCreateRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void request() { emit requested(); }

signals:
    void requested();
};

} // namespace corvane
