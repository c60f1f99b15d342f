#pragma once

#include "platform/util.h"

#include <QString>

// Who wrote an entry of an instruction chat (the code debugger, the sample-data chat).
enum class InstructionChatRole
{
    user,
    assistant
};

// One entry of an instruction chat's transcript. Its id is an upper-case UUID text ("streaming"
// for the bubble of a reply still arriving); entries are the same entry exactly when their ids
// are equal, whatever their role and content.
struct InstructionChatMessage
{
    QString id;
    InstructionChatRole role = InstructionChatRole::user;
    QString content;

    static inline const QString kStreamingId = QStringLiteral("streaming");

    // A new entry with a new random id.
    static InstructionChatMessage make(InstructionChatRole role, QString content)
    {
        return {uuidString(), role, std::move(content)};
    }

    friend bool operator==(const InstructionChatMessage &a, const InstructionChatMessage &b)
    {
        return a.id == b.id;
    }
};
