/*
 * Holds a single test that skips itself, run without an application object.
 */
#include <QTest>
class T : public QObject { Q_OBJECT private slots: void todo() { QSKIP("not written yet"); } };
QTEST_APPLESS_MAIN(T)
#include "tst_window.moc"
