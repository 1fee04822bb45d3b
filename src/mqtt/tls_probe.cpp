/*
 * Makes its own TLS connection to a broker and puts into words why the certificate is refused.
 * connectWithin() gives the socket, and the handshake runs with verification off just to obtain
 * the certificate and its chain. These are then judged against the chosen authorities and, only if
 * that passes, against the host. timeText(), nameText() and certificateNames() turn certificate
 * fields into text for the answer. An empty answer covers both a probe that could not be made and
 * a certificate with nothing wrong.
 */
#include "mqtt/tls_probe.h"

#include <QDateTime>
#include <QStringList>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mqtt {

namespace {
// Closes the socket on each early return of DiagnoseBrokerCertificate(). Declared there before the
// TLS objects, it is destroyed after them.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A TCP connection within the time-out, or -1.
int connectWithin(const QString& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0) return -1;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that connect() returns at once and poll() bounds the wait. The flag is
        // taken off before the socket is handed out, as the time limits set for the handshake work
        // only on blocking calls.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // POLLOUT also comes when the connection failed; SO_ERROR tells which it was.
            // timeoutMs counts anew for each address.
            if (::poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
        } else if (errno == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

QString timeText(const ASN1_TIME* t) {
    tm when{};
    // Null must be caught first: ASN1_TIME_to_tm() would give the current time for it.
    if (!t || ASN1_TIME_to_tm(t, &when) != 1) return QStringLiteral("an unreadable date");
    // tm counts years from 1900 and months from 0: 125 and 2 mean March 2025.
    return QDateTime(QDate(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday),
                     QTime(when.tm_hour, when.tm_min, when.tm_sec), Qt::UTC)
        .toString(Qt::ISODate);
}

QString nameText(const X509_NAME* name) {
    char buffer[256] = {};
    X509_NAME_oneline(name, buffer, sizeof buffer - 1);
    return QString::fromUtf8(buffer);
}

// The names a certificate is for: its DNS and IP subject alternative names, else its CN.
QStringList certificateNames(X509* cert) {
    QStringList names;
    auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(alt, i);
        // ASN.1 strings carry their own length and need not end in a zero byte, so the length is
        // passed along.
        if (n->type == GEN_DNS)
            names << QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                                       ASN1_STRING_length(n->d.dNSName));
        else if (n->type == GEN_IPADD && ASN1_STRING_length(n->d.iPAddress) == 4) {
            const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
            names << QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        }
    }
    if (alt) GENERAL_NAMES_free(alt);
    // Reached also when the extension holds only other kinds of name, such as IPv6 addresses. What
    // is given is the whole subject line, not the CN alone.
    if (names.isEmpty()) names << nameText(X509_get_subject_name(cert));
    return names;
}
} // namespace

QString DiagnoseBrokerCertificate(const QString& host, int port, const QString& caFile, int timeoutMs) {
    Fd socket{connectWithin(host, port, timeoutMs)};
    if (socket.fd < 0) return {};
    // 3500 ms becomes 3 s and 500000 microseconds. The limit holds for each read or write, not for
    // the handshake as a whole.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return {};
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr); // the chain is judged below, whatever it is
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    if (!tls) return {};
    // A server with several certificates picks one by this name; without it the probe could be
    // shown another one than that for host.
    SSL_set_tlsext_host_name(tls.get(), host.toUtf8().constData());
    SSL_set_fd(tls.get(), socket.fd);
    if (SSL_connect(tls.get()) != 1) return {};
    // Borrowed from tls, so it is not freed here and is valid only as long as tls.
    X509* cert = SSL_get0_peer_certificate(tls.get());
    if (!cert) return {};

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    const QByteArray ca = caFile.toLocal8Bit();
    if (!store || (ca.isEmpty() ? X509_STORE_set_default_paths(store.get())
                                : X509_STORE_load_locations(store.get(), ca.constData(), nullptr)) != 1)
        return {};
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // The chain the broker sent only helps to find a path; the authorities come from store alone.
    if (!check || X509_STORE_CTX_init(check.get(), store.get(), cert, SSL_get_peer_cert_chain(tls.get())) != 1)
        return {};
    const QString authority = ca.isEmpty() ? QStringLiteral("the system's authorities") : caFile;
    if (X509_verify_cert(check.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(check.get());
        switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return QStringLiteral("the broker's certificate expired on %1").arg(timeText(X509_get0_notAfter(cert)));
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return QStringLiteral("the broker's certificate is valid only from %1 (is this computer's clock right?)")
                .arg(timeText(X509_get0_notBefore(cert)));
        // Four forms of one finding: the chain does not lead to an authority in store.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return QStringLiteral("the broker's certificate was not signed by an authority in %1: it was issued by %2")
                .arg(authority, nameText(X509_get_issuer_name(cert)));
        default:
            return QStringLiteral("the broker's certificate is not accepted: %1")
                .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
        }
    }
    const QByteArray name = host.toUtf8();
    unsigned char raw[16];
    // An address and a host name are matched by different OpenSSL calls, so the kind is found
    // first. Only the success of the parsing counts; the bytes in raw are not used.
    const bool address =
        inet_pton(AF_INET, name.constData(), raw) == 1 || inet_pton(AF_INET6, name.constData(), raw) == 1;
    const int matches = address ? X509_check_ip_asc(cert, name.constData(), 0)
                                : X509_check_host(cert, name.constData(), std::size_t(name.size()), 0, nullptr);
    if (matches != 1)
        return QStringLiteral("the broker's certificate is not for the host \"%1\": it names %2")
            .arg(host, certificateNames(cert).join(QStringLiteral(", ")));
    return {};
}

} // namespace mqtt
