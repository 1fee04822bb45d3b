#pragma once

#include <QString>

namespace mqtt {

// Why a broker's certificate is not accepted, found by a handshake of our own after the MQTT
// library reported only "certificate verify failed": the chain checked against caFile (or the
// system's authorities when empty) and the certificate's names against host. Says which: expired
// (with the date), not yet valid, not signed by that authority (naming its issuer), or not for
// this host (naming the names it holds). Empty when the handshake cannot be made within timeoutMs
// or finds nothing wrong.
QString DiagnoseBrokerCertificate(const QString& host, int port, const QString& caFile, int timeoutMs = 3000);

} // namespace mqtt
