// Tones through ALSA, in real time: a device that is missing, or that another program holds,
// never holds up the window longer than the tone itself.
#include "ui/tone_player.h"

#include <QElapsedTimer>
#include <QTest>

#include <alsa/asoundlib.h>

class TestTonePlayer : public QObject {
    Q_OBJECT
private slots:
    void missingDeviceIsSilent() {
        ui::TonePlayer tones("quavi-no-such-device");
        QVERIFY(!tones.hasDevice());
        QElapsedTimer t;
        t.start();
        tones.play(1000, 20);
        QVERIFY(t.elapsed() >= 20); // the tone's length is kept, silently
    }

    // A device held by another program: the open gives up at once instead of waiting for it.
    void busyDeviceIsNotWaitedFor() {
        snd_pcm_t* holder = nullptr;
        if (snd_pcm_open(&holder, "hw:0,0", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            QSKIP("no sound card here to hold");
        ui::TonePlayer tones("hw:0,0");
        QVERIFY(!tones.hasDevice());
        snd_pcm_close(holder);
    }

    void nullDevicePlays() {
        ui::TonePlayer tones("null");
        if (!tones.hasDevice()) QSKIP("ALSA's null device is not configured here");
        QElapsedTimer t;
        t.start();
        tones.play(1000, 20);
        QVERIFY(t.elapsed() >= 20);
    }
};

QTEST_GUILESS_MAIN(TestTonePlayer)
#include "tst_tone_player.moc"
