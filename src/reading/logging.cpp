/*
 * Defines the logging category under which the read log's warnings appear.
 */
#include "reading/logging.h"

Q_LOGGING_CATEGORY(lcReading, "quavi.reading")
