#pragma once

#include "platform/result.h"

#include <QPointer>
#include <QString>

#include <functional>

class APIManager;
class QObject;

// How a screen sends a prompt. The screen keeps one runner, made with its own gateway and itself
// as owner, asks streams() to pick the steps of its send, then calls stream() or sendWhole():
//
//     if (m_runner.streams()) {
//         ...mark the reply as streaming...
//         m_runner.stream(prompt, [this](const QString &piece) { onStreamChunk(piece); },
//                         [this](const TextResult &result) { finishStream(result); });
//     } else {
//         m_runner.sendWhole(prompt, [this](const TextResult &result) { handleResponse(result); });
//     }
//
// Pieces and the end reach the handlers on the GUI thread, in the order the reply produced them,
// and only while the owner lives. The end always arrives after the starting call has returned,
// also when the gateway fails at once, so a send finishes its own steps before any handler runs.
class RequestRunner final
{
public:
    using PieceHandler = std::function<void(const QString &piece)>;
    using EndHandler = std::function<void(const TextResult &result)>;

    RequestRunner(APIManager &apiManager, QObject &owner);

    // The streaming rule, on the model selected now.
    bool streams() const;

    void stream(const QString &prompt, PieceHandler onPiece, EndHandler onEnd);
    void sendWhole(const QString &prompt, EndHandler onEnd);

private:
    EndHandler deliverEnd(EndHandler onEnd) const;

    APIManager &m_apiManager;
    QPointer<QObject> m_owner;
};
