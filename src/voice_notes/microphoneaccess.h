#pragma once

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

    static std::shared_ptr<MicrophoneAccess> current();
    // Replaces the process-wide layer; nullptr restores the system's.
    static void setCurrent(std::shared_ptr<MicrophoneAccess> access);
};

// Whether the sound server has an audio input. Blocks while it asks: never on the GUI thread.
bool audioInputExists();

// Linux has no microphone prompt: access is granted exactly when an audio input device exists,
// and asking again looks again (a microphone may have been plugged in since). Until the first look
// has ended the status is undetermined; the look runs on a thread of its own.
class SystemMicrophoneAccess final : public MicrophoneAccess
{
public:
    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
};
