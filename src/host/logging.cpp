/*
 * Defines the "quavi.host" logging category, the name that logging rules match.
 */
#include "host/logging.h"

Q_LOGGING_CATEGORY(lcHost, "quavi.host")
