// The link's receive path fed an arbitrary byte stream in arbitrary chunks, on the virtual clock.
#include "host/virtual_host.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"
#include "testing/fake_serial_port.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    host::VirtualHost host;
    host.setProcessQtEvents(false);
    testing::FakeSerialPort port(host, nullptr);
    SerialLink link(host, port, [](int) { return QStringLiteral("/dev/fuzz"); });
    if (!link.CommOpen(1, QStringLiteral("115200,n,8,1"))) return 0;
    const QByteArray command(1, char(data[0] % 26 + 'A'));
    // Chunks: a header byte (delay in ms, length) then that many bytes.
    std::size_t i = 1;
    std::uint64_t at = 0;
    while (i < size) {
        const std::uint8_t header = data[i++];
        at += header & 0x3F;
        std::size_t n = std::size_t(header >> 6) == 3 ? 1100 : std::size_t(data[i - 1]) * 4;
        n = std::min(n, size - i);
        port.inject(at, QByteArray(reinterpret_cast<const char*>(data + i), int(n)));
        i += n;
    }
    const int result = link.CommTransact(command);
    if (link.LastFrameLength < 0 || link.LastFrameLength > 1023) std::abort();
    if (result == 1) {
        const QByteArray& r = link.LastResponse;
        if (r.size() != link.LastFrameLength || r.front() != frame::kStx || r.back() != frame::kCr ||
            r[1] != command[0] || !CheckReplyBcc(r))
            std::abort();
    }
    return 0;
}
