/*
 * Defines the lcTags logging category, which names messages logged through it.
 */
#include "tags/logging.h"

Q_LOGGING_CATEGORY(lcTags, "quavi.tags")
