/*
 * Runs the programs under test and a real mosquitto broker as child processes. cli() waits for one
 * command and returns its exit code and output, while Sim and Broker keep a process going in the
 * background. Broker::start() writes certificates, passwords and configuration into the broker's
 * own folder, starts it on a port from freePort() and polls with mosquitto_pub until a message
 * gets through. clientArgs() gives that probe and retainedMessages() the same connection options,
 * so it relies on the port and TLS choice start() has stored.
 */
#include "support/process_support.h"

#include "support/line_support.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString cliProgram() { return buildProgram("QUAVI_CLI", QStringLiteral("quavi-cli")); }

Run cli(const QStringList& args, const QString& configHome, int timeoutMs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    p.setProcessEnvironment(env);
    p.start(cliProgram(), args);
    Run r;
    // Also false when the program could not be started, so that case reads "timed out" as well;
    // the code then stays as Run sets it.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // After a crash exitCode() means nothing, so -1 stands for it.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool Sim::start(const QStringList& args, const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // Has to come before start(): a process takes its environment when it is launched.
    process().setProcessEnvironment(env);
    return testing::SimProcess::start(buildProgram("QUAVI_SIM", QStringLiteral("quavi-reader-sim")), args);
}

QByteArrayList lines(const QByteArray& text, const char* end) {
    QByteArrayList out = text.split('\n');
    // The newline that ends the text leaves an empty last piece: "a\nb\n" splits into three, and
    // two lines remain. An empty text gives no lines.
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    if (QByteArray(end) == "\r\n")
        for (QByteArray& l : out) l.chop(l.endsWith('\r') ? 1 : 0);
    return out;
}

// Binding to port 0 lets the kernel choose, and getsockname() tells which port it took. The socket
// is closed again so that the caller's server can bind the number.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    // Only the 20 ms pauses count towards the timeout, not the time condition() itself takes.
    // qWait() keeps the event loop running, so signals and timers still arrive in between. The
    // check after the loop catches a condition met during the last pause.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition()) return true;
        QTest::qWait(20);
    }
    return condition();
}

namespace {
bool runTool(const QString& program, const QStringList& args, QString* failure) {
    QProcess p;
    // Merged, so that the failure text holds what the tool wrote to either channel.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    *failure = program + QStringLiteral(": ") + QString::fromUtf8(p.readAll());
    return false;
}
} // namespace

// Runs before the members are destroyed, so the broker has ended by the time its folder goes.
Broker::~Broker() { stop(); }

void Broker::stop() {
    // Makes a second call harmless, such as the destructor's after a stop() by the test.
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QByteArray Broker::output() {
    // readAll() hands out each byte once, so the text is gathered here and every call returns all
    // of it so far.
    m_output += m_process.readAll();
    return m_output;
}

QStringList Broker::clientArgs(const QString& user, const QString& password) const {
    QStringList a{"-h", "127.0.0.1", "-p", QString::number(m_port)};
    if (m_tls) a << "--cafile" << caFile();
    if (!user.isEmpty()) a << "-u" << user << "-P" << password;
    return a;
}

// On false, skipReason is filled when the machine lacks something the test needs, and failure when
// a tool or the broker itself went wrong.
bool Broker::start(bool tls, const QList<User>& users, QString* skipReason, QString* failure, QByteArray extra) {
    const QString broker = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin", "/usr/bin"});
    const QString passwd = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString pub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub"));
    // mosquitto_passwd is needed only with users and openssl only with TLS, so a plain anonymous
    // broker runs without either.
    if (broker.isEmpty() || pub.isEmpty() || (!users.isEmpty() && passwd.isEmpty()) || (tls && openssl.isEmpty())) {
        *skipReason = QStringLiteral("mosquitto, mosquitto-clients or openssl are not installed");
        return false;
    }
    m_tls = tls;
    m_port = freePort();
    const QString d = m_dir.path();
    QByteArray conf = QStringLiteral("listener %1 127.0.0.1\n").arg(m_port).toUtf8();
    if (tls) {
        const QString ext = d + QStringLiteral("/ext.cnf");
        QFile e(ext);
        if (!e.open(QIODevice::WriteOnly)) return false;
        // Clients reach the broker at 127.0.0.1 (no name to resolve: a system without /etc/hosts
        // would ask a name server) and check that name against the certificate.
        e.write("subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1\n");
        e.close();
        // The order matters: the self-signed CA first, then the server's key and request, then the
        // CA's signature on that request, which adds the names from ext.cnf. -nodes leaves the
        // keys without a passphrase, which the broker would otherwise ask for at its start.
        if (!runTool(openssl,
                     {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.crt",
                      "-days", "2", "-subj", "/CN=Quavi test CA"},
                     failure) ||
            !runTool(openssl,
                     {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
                      "-subj", "/CN=localhost"},
                     failure) ||
            !runTool(openssl,
                     {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                      "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", ext},
                     failure))
            return false;
        conf += QStringLiteral("cafile %1/ca.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n").arg(d).toUtf8();
    }
    if (users.isEmpty()) {
        conf += "allow_anonymous true\n";
    } else {
        // Makes the file empty: without -c, mosquitto_passwd only adds to a file that exists.
        QFile(d + QStringLiteral("/passwd")).open(QIODevice::WriteOnly);
        for (const User& u : users)
            if (!runTool(passwd, {"-b", d + "/passwd", u.name, u.password}, failure)) return false;
        conf += QStringLiteral("allow_anonymous false\npassword_file %1/passwd\n").arg(d).toUtf8();
    }
    // The test's own lines come after the listener's and may name files in the broker's folder, as
    // in @DIR@/acl. replace() changes extra in place, which is why it is taken by value.
    conf += extra.replace("@DIR@", d.toUtf8());
    // Run as root, it would change to the user "mosquitto", who cannot read the test's folder.
    if (::geteuid() == 0) conf += "user root\n";
    QFile c(d + QStringLiteral("/broker.conf"));
    if (!c.open(QIODevice::WriteOnly)) return false;
    c.write(conf);
    // Closed before the broker starts, so that the whole configuration is on disk when it is read.
    c.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(broker, {"-c", c.fileName()});
    if (!m_process.waitForStarted()) {
        *failure = QStringLiteral("mosquitto did not start");
        return false;
    }
    const QString user = users.isEmpty() ? QString() : users.first().name;
    const QString password = users.isEmpty() ? QString() : users.first().password;
    // A started process may not be listening yet, so a real publish is tried until one succeeds.
    // It logs in as the first user, whose name and password therefore have to work.
    const bool up = waitFor(
        [&] {
            QProcess probe;
            probe.start(pub, clientArgs(user, password) + QStringList{"-t", "probe", "-m", "x"});
            return probe.waitForFinished(3000) && probe.exitCode() == 0;
        },
        8000);
    if (!up) {
        if (output().contains("denied access by tcpd"))
            *skipReason = QStringLiteral("the broker's TCP wrappers refuse loopback clients here (a system without "
                                         "/etc/hosts)");
        else
            *failure = QString::fromUtf8(output());
        return false;
    }
    return true;
}

QByteArrayList retainedMessages(const Broker& broker, const QString& filter, const QString& user,
                                const QString& password) {
    QProcess sub;
    // --retained-only: what the broker keeps; -W: give up after two seconds of nothing new.
    sub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
              broker.clientArgs(user, password) + QStringList{"-t", filter, "-v", "--retained-only", "-W", "2"});
    sub.waitForFinished(10000);
    // With -v each message is printed as its topic, a space and the payload, so that is how an
    // entry reads.
    return lines(sub.readAllStandardOutput());
}
