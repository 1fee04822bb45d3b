/*
 * Defines the logging category quavi.link, which serial link transactions log under.
 */
#include "link/logging.h"

Q_LOGGING_CATEGORY(lcLink, "quavi.link")
