/*
 * Defines the logging category lcReader, whose messages go out under "quavi.reader".
 */
#include "reader/logging.h"

Q_LOGGING_CATEGORY(lcReader, "quavi.reader")
