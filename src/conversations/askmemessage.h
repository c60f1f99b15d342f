#pragma once

#include <QString>
#include <QUuid>

// Who wrote a transcript entry.
enum class AskMeRole
{
    user,
    assistant
};

// One entry of a chat transcript (the general chat's and the PDF chat's). Entries compare by all
// three fields, so an entry whose content grew is a change of the transcript.
struct AskMeMessage
{
    QUuid id;
    AskMeRole role = AskMeRole::user;
    QString content;

    // A new entry with a new random id.
    static AskMeMessage make(AskMeRole role, QString content)
    {
        return {QUuid::createUuid(), role, std::move(content)};
    }

    friend bool operator==(const AskMeMessage &, const AskMeMessage &) = default;
};
