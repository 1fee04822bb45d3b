#pragma once

#include <QByteArray>
#include <crypt.h>

// A yescrypt hash of password, as `mkpasswd -m yescrypt` writes it in a users file.
inline QByteArray YescryptHash(const char* password) {
    crypt_data data{};
    return crypt_r(password, crypt_gensalt_rn("$y$", 0, nullptr, 0, data.setting, sizeof data.setting), &data);
}
