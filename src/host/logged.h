#pragma once

#include <QLoggingCategory>

#include <exception>

namespace host {

// Runs f. An exception that escapes it is logged in the category, with what was being done, and
// goes no further: handlers end in a status text and a tone, never in an escaped error. True
// when f ran to its end.
template <typename F>
bool RunLogged(const QLoggingCategory& (*category)(), const char* what, F&& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        qCWarning(category) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(category) << what << "failed with an unknown error";
    }
    return false;
}

} // namespace host
