#pragma once

#include <QList>
#include <QStringList>

class SettingsStore;

// Builds the port list from the names of the system's serial devices ("COM3", " com1 "): trims
// blanks and control characters, upper-cases, skips any name holding "VCOM", reads the number
// after the first three characters of a name holding "COM", keeps 1 to 100, ascending, each once.
// Without any entry (or without a readable list): COM1 to COM32.
QStringList DiscoverPorts(const QStringList& deviceNames, bool listReadable = true);

// The names of the serial devices this system has, as COM names: every mapped port of the store,
// then every device the system lists that the COM rule names.
QStringList SystemDeviceNames(const SettingsStore& store, bool* readable);
