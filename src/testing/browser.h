#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

// Debian's Chromium, headless, driven over its DevTools protocol: one page, JavaScript evaluated
// in it, its console errors gathered, screenshots. Nothing is downloaded: the browser is the one
// installed (/usr/bin/chromium, or QUAVI_CHROMIUM).
namespace testing {

class Browser {
public:
    ~Browser();
    // False with a reason when there is no browser, or it does not start.
    bool start(QString* why);
    // A DevTools command on the page; its result, or an object with "error".
    QJsonObject call(const QString& method, const QJsonObject& params = {}, int timeoutMs = 15000);
    // Goes to the address and waits until the page has loaded.
    bool open(const QString& url, int timeoutMs = 15000);
    // The expression's value in the page (promises awaited); an "exception" text in *error.
    QJsonValue eval(const QString& expression, QString* error = nullptr, int timeoutMs = 15000);
    // Evaluates the expression every 20 ms until it is true.
    bool waitFor(const QString& expression, int timeoutMs);
    // The page's console errors, uncaught exceptions and failed loads (CSP included), since start.
    QStringList errors() const { return m_errors; }
    void clearErrors() { m_errors.clear(); }
    // The viewport's size (a phone: mobile, touch, 3x).
    void viewport(int width, int height, bool mobile);
    QByteArray screenshot(bool fullPage = false);

private:
    void received(const QString& text);
    QTemporaryDir m_profile;
    QProcess m_process;
    QWebSocket m_socket;
    QByteArray m_session;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_replies;
    QStringList m_errors;
    bool m_loaded = false;
};

} // namespace testing
