#pragma once

#include <QString>

#include <functional>
#include <memory>

// Whether the user lets the application use the microphone.
enum class MicrophoneAuthorization
{
    notDetermined,
    authorized,
    denied,
    restricted,
};

// The microphone permission, behind an interface so tests can answer it. The system's own layer
// is process-wide; tests install one of their own.
class MicrophoneAccess
{
public:
    virtual ~MicrophoneAccess() = default;

    virtual MicrophoneAuthorization status() const = 0;
    // Asks for access; `answer` may run at once or later, on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // Why access is not granted, in a sentence for the user.
    virtual QString whyNotGranted() const
    {
        return QStringLiteral("Microphone access not granted");
    }
    // Whether access may come without the user doing anything here (a sound server that starts),
    // so that a refusal is worth asking again now and then.
    virtual bool mayChangeByItself() const { return false; }

    static std::shared_ptr<MicrophoneAccess> current();
    // Replaces the process-wide layer; nullptr restores the system's.
    static void setCurrent(std::shared_ptr<MicrophoneAccess> access);
};

// Whether the sound server has an audio input. Blocks while it asks: never on the GUI thread.
bool audioInputExists();
// Why the last look found none, in a sentence for the user; empty before the first look.
QString whyNoAudioInput();

// Linux has no microphone prompt: access is granted exactly when an audio input device exists,
// and asking again looks again (a microphone may have been plugged in since). Until the first look
// has ended the status is undetermined; the look runs on a thread of its own.
class SystemMicrophoneAccess final : public MicrophoneAccess
{
public:
    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    QString whyNotGranted() const override;
    bool mayChangeByItself() const override { return true; }
};
