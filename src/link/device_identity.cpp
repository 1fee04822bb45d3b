/*
 * Turns a path into a record of what is behind it and compares two such records. IdentifyDevice
 * resolves the path to its node, then looks for a pseudo-terminal's owner along LinkChain, or
 * climbs sysfs from the tty entry to find a USB adapter. DifferentDevice takes an earlier record
 * and a fresh one, lets the recorded kind decide which fields must agree, and words a mismatch
 * with describe.
 */
#include "link/device_identity.h"

#include "link/com_port_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <climits>
#include <unistd.h>

namespace {
// Follows one link only. A relative target counts from the link's own folder: "../../ttyUSB0" in
// /dev/serial/by-id gives /dev/ttyUSB0. A path that is no link gives an empty text, which ends the
// walk in LinkChain.
QString readLink(const QString& path) {
    char buffer[PATH_MAX];
    const QByteArray name = QFile::encodeName(path);
    const ssize_t n = ::readlink(name.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    return QDir::isAbsolutePath(target) ? QDir::cleanPath(target)
                                        : QDir::cleanPath(QFileInfo(path).absolutePath() + u'/' + target);
}

// sysfs ends its values with a newline, hence the trim. A missing file gives an empty text, as for
// an adapter without a serial number.
QString firstLine(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readLine()).trimmed();
}
} // namespace

QStringList LinkChain(const QString& path) {
    QStringList chain;
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Forty hops, as the system allows, before a loop is given up.
    for (int hop = 0; hop < 40 && !at.isEmpty() && !chain.contains(at); ++hop) {
        chain << at;
        at = readLink(at);
    }
    // The walk reads a link only at the end of a path; a link among the parent folders is resolved
    // here, so the real node is still listed.
    const QString node = QFileInfo(path).canonicalFilePath();
    if (!node.isEmpty() && !chain.contains(node)) chain << node;
    return chain;
}

DeviceIdentity IdentifyDevice(const QString& path, const IdentitySources& sources) {
    DeviceIdentity id;
    if (path.isEmpty()) return id;
    id.node = QFileInfo(path).canonicalFilePath();
    // Nothing exists at the path, or a link on the way is broken: the kind stays Absent.
    if (id.node.isEmpty()) return id;
    if (id.node.startsWith(QStringLiteral("/dev/pts/"))) {
        id.kind = DeviceIdentity::Kind::PseudoTerminal;
        // Only a link of this form names a process. A pseudo-terminal given directly as /dev/pts/3
        // keeps ownerPid 0, and DifferentDevice then never takes it for the same device.
        static const QRegularExpression viaProcess(QStringLiteral("^/proc/(\\d+)/fd/\\d+$"));
        for (const QString& hop : LinkChain(path)) {
            const QRegularExpressionMatch m = viaProcess.match(hop);
            if (!m.hasMatch()) continue;
            id.ownerPid = m.captured(1).toLongLong();
            id.ownerStart = comports::processStartTime(id.ownerPid);
            break;
        }
        return id;
    }
    id.kind = DeviceIdentity::Kind::Fixed;
    // sysfs: class/tty/<name>/device leads into the bus; a USB adapter has an ancestor that
    // carries idVendor and idProduct.
    const QString name = QFileInfo(id.node).fileName();
    // "device" is a symbolic link, so it is resolved first: the parents of the real path are the
    // bus, those of the link are not. Without such an entry the text is empty, the climb is
    // skipped and the kind stays Fixed.
    QString dir =
        QFileInfo(sources.sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device")).canonicalFilePath();
    const QString sysRoot = QFileInfo(sources.sys).canonicalFilePath();
    // From .../1-1.4/1-1.4:1.0/ttyUSB0 the climb passes the interface and stops at 1-1.4, which
    // becomes usbPort. It must stop at the nearest match, because a hub higher up carries an
    // idVendor and idProduct too.
    while (!dir.isEmpty() && dir != sysRoot && dir != QStringLiteral("/")) {
        if (QFile::exists(dir + QStringLiteral("/idVendor")) && QFile::exists(dir + QStringLiteral("/idProduct"))) {
            id.kind = DeviceIdentity::Kind::Usb;
            id.vendor = firstLine(dir + QStringLiteral("/idVendor"));
            id.product = firstLine(dir + QStringLiteral("/idProduct"));
            id.serial = firstLine(dir + QStringLiteral("/serial"));
            id.usbPort = QFileInfo(dir).fileName();
            break;
        }
        dir = QFileInfo(dir).path();
    }
    const QDir links(sources.byId);
    for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.isSymLink() && link.canonicalFilePath() == id.node) {
            // Used for the description only; DifferentDevice does not compare it.
            id.byId = link.fileName();
            break;
        }
    return id;
}

QString DeviceIdentity::describe() const {
    switch (kind) {
    case Kind::Absent: return QStringLiteral("nothing");
    case Kind::PseudoTerminal:
        return ownerPid > 0 ? QStringLiteral("pseudo-terminal %1 of process %2").arg(node).arg(ownerPid)
                            : QStringLiteral("pseudo-terminal %1").arg(node);
    case Kind::Usb: {
        QString text = QStringLiteral("USB %1:%2").arg(vendor, product);
        text += serial.isEmpty() ? QStringLiteral(" without serial number, in USB port %1").arg(usbPort)
                                 : QStringLiteral(" serial %1").arg(serial);
        if (!byId.isEmpty()) text += QStringLiteral(" (%1)").arg(byId);
        return text;
    }
    case Kind::Fixed: return node;
    }
    return node;
}

QString DifferentDevice(const DeviceIdentity& recorded, const DeviceIdentity& now) {
    using Kind = DeviceIdentity::Kind;
    if (now.kind == Kind::Absent) return {};
    bool same = false;
    switch (recorded.kind) {
    case Kind::Absent: same = false; break;
    case Kind::PseudoTerminal:
        // The node is not compared, since the same process may come back with another /dev/pts
        // number. The start time rules out a new process that was given the old pid.
        same = now.kind == Kind::PseudoTerminal && recorded.ownerPid > 0 && now.ownerPid == recorded.ownerPid &&
               now.ownerStart == recorded.ownerStart;
        break;
    case Kind::Usb:
        // The node may change here too, from ttyUSB0 to ttyUSB1 after replugging. Without a serial
        // number, two adapters of one model look alike, so one recorded in port 1-1.4 and now
        // found in 1-1.3 counts as different.
        same = now.kind == Kind::Usb && now.vendor == recorded.vendor && now.product == recorded.product &&
               now.serial == recorded.serial && (!recorded.serial.isEmpty() || now.usbPort == recorded.usbPort);
        break;
    case Kind::Fixed: same = now.kind == Kind::Fixed && now.node == recorded.node; break;
    }
    if (same) return {};
    if (recorded.kind == Kind::PseudoTerminal && recorded.ownerPid <= 0)
        return QStringLiteral("a different device is on %1: a pseudo-terminal that went away does not come back "
                              "(its number now belongs to another terminal)")
            .arg(now.node);
    // One arg call fills all three places in a single pass, so a percent sign inside a description
    // is not taken for a place.
    return QStringLiteral("a different device is on %1: %2, where the run started on %3")
        .arg(now.node, now.describe(), recorded.describe());
}
