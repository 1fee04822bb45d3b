#pragma once

#include <QLoggingCategory>

// Messages of this layer: enable with QT_LOGGING_RULES="quavi.session.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSession)
