#include "microphoneaccess.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace {

std::shared_ptr<MicrophoneAccess> &installed()
{
    static std::shared_ptr<MicrophoneAccess> access;
    return access;
}

bool hasAudioInput()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

} // namespace

std::shared_ptr<MicrophoneAccess> MicrophoneAccess::current()
{
    if (!installed())
        installed() = std::make_shared<SystemMicrophoneAccess>();
    return installed();
}

void MicrophoneAccess::setCurrent(std::shared_ptr<MicrophoneAccess> access)
{
    installed() = std::move(access);
}

MicrophoneAuthorization SystemMicrophoneAccess::status() const
{
    return hasAudioInput() ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void SystemMicrophoneAccess::requestAccess(std::function<void(bool granted)> answer)
{
    answer(hasAudioInput());
}
