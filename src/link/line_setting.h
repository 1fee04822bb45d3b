#pragma once

#include <QString>
#include <QStringList>

// Line settings as the window offers them: "baud,parity,data,stop", such as "115200,n,8,1".
struct LineSetting {
    int baud = 0;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;
};

// Parses a line setting text (rates 4800 to 230400, parity n or e, 8 data bits, 1 stop bit).
bool ParseLineSetting(const QString& text, LineSetting* out);

// The fourteen settings of the port's list, from "4800,n,8,1" to "230400,e,8,1"; entry 10,
// "115200,n,8,1", is the default.
const QStringList& LineSettings();
constexpr int kDefaultLineSetting = 10;
// The reader's own rates end at 115200: the first twelve entries.
constexpr int kReaderLineSettings = 12;
