#include "requestrunner.h"

#include "gateway/apimanager.h"
#include "platform/util.h"

#include <QThread>

RequestRunner::RequestRunner(APIManager &apiManager, QObject &owner)
    : m_apiManager(apiManager), m_owner(&owner)
{
}

bool RequestRunner::streams() const
{
    return APIManager::streams(m_apiManager.selectedTextModel());
}

void RequestRunner::stream(const QString &prompt, PieceHandler onPiece, EndHandler onEnd)
{
    QPointer<QObject> owner = m_owner;
    // Pieces come from the network on the GUI thread and go straight in: a queued call per piece
    // costs a long reply a noticeable share of its time. The end is queued behind them.
    auto piece = [owner, onPiece = std::move(onPiece)](const QString &text) {
        if (!owner)
            return;
        if (QThread::currentThread() == owner->thread())
            onPiece(text);
        else
            postToMain(owner, [onPiece, text] { onPiece(text); });
    };
    m_apiManager.streamMessage(prompt, std::move(piece), deliverEnd(std::move(onEnd)));
}

void RequestRunner::sendWhole(const QString &prompt, EndHandler onEnd)
{
    m_apiManager.sendMessage(prompt, deliverEnd(std::move(onEnd)));
}

RequestRunner::EndHandler RequestRunner::deliverEnd(EndHandler onEnd) const
{
    QPointer<QObject> owner = m_owner;
    return [owner, onEnd = std::move(onEnd)](const TextResult &result) {
        // Queued with the owner as context: dropped when the owner is gone by then.
        if (owner)
            postToMain(owner, [onEnd, result] { onEnd(result); });
    };
}
