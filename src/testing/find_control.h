#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace testing {

// A control of a window found by its name (its objectName), as a user finds it on the screen, not
// through the window's members: tests written this way survive a change of the window's inner
// parts. A name that is missing or not unique under root stops the test with its name.
template <typename T>
T* control(const QObject& root, const char* name) {
    const QList<T*> found = root.findChildren<T*>(QString::fromLatin1(name));
    if (found.size() != 1) {
        std::fprintf(stderr, "%s: %lld controls named %s of type %s\n", qPrintable(root.objectName()),
                     static_cast<long long>(found.size()), name, T::staticMetaObject.className());
        std::abort();
    }
    return found.first();
}

} // namespace testing
