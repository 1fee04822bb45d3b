/*
 * Defines the logging category that the session layer's messages go to.
 */
#include "session/logging.h"

Q_LOGGING_CATEGORY(lcSession, "quavi.session")
