#pragma once

// What the suites below the window share: frames as texts, the build's programs.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// The command texts in a stream of command frames written by the link (SOH text BCC BCC CR).
QByteArrayList commandTexts(const QByteArray& written);

// A program of the build: $envVar when set (CTest sets it), else the file of that name beside
// the test or one folder above it, so a suite also runs by hand.
QString buildProgram(const char* envVar, const QString& name);
// Writes text to a file (its folder and the file made, or the file emptied, first); its path.
QString writeFile(const QString& path, const QByteArray& text);
// The whole file, or empty when it cannot be read.
QByteArray fileText(const QString& path);

// A reply frame for a payload, as a reader sends it.
QByteArray reply(const QByteArray& payload);
