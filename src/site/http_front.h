#pragma once

#include "site/api.h"

#include <QAbstractHttpServer>

#include <cstdint>
#include <functional>

// The site's questions over HTTP: every request goes to the Api; with users, a request without a
// login, or with a wrong one, is answered 401.
namespace site {

class HttpFront : public QAbstractHttpServer {
public:
    HttpFront(Api* api, const Users* users, std::function<std::int64_t()> clock)
        : m_api(api), m_users(users), m_clock(std::move(clock)) {}

    std::uint64_t refusedLogins() const { return m_refused; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Api* m_api;
    const Users* m_users;
    std::function<std::int64_t()> m_clock;
    std::uint64_t m_refused = 0;
};

} // namespace site
