#pragma once

#include <cstdint>

// The registers of a tag that a tag command ("E" + tag ID + "w"/"r" + register) addresses: what
// the pages read and write, and what the simulated reader's tags hold.
namespace tags {
enum class Register : std::uint8_t {
    Pa = 0x30,               // output power, 156 to 255
    ActiveUnit = 0x40,       // index into the interval table
    ActiveMultiplier = 0x41, // 1 to 255
    OnOff = 0x42,            // 0 on, 1 off
    ReceiveCount = 0x43,
    PowerMode = 0x45, // 0 to 3: the power on/off modes of the key
    LedMode = 0x46,   // bit 0 set: LED1 not chosen; bit 1 set: LED2 not chosen
    Version = 0x48,
    IrDetectTimes = 0x50,
    IrDetectInterval = 0x51,
    TempDifference = 0x52,
    AlarmCount = 0x53,
    AntiTamperDetect = 0x54,
    TemperatureAlarm = 0x55,
    StandardTemp = 0x56,
    TopLevel = 0x57,
    HighLevel = 0x58,
    LowLevel = 0x59,
    BottomLevel = 0x5A,
    AlarmBeep = 0x5B,
};
} // namespace tags
