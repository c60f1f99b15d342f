#pragma once

#include "fakeproviderserver.h"

class PiiAlertView;

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Builders for chat-completions replies as the providers send them, streamed and whole.
namespace chatfixtures {

// "data: <chunk>\n\n" carrying `content` as the first choice's delta content.
QByteArray contentEvent(const QString &content);
// The opening chunk: role "assistant" and empty content.
QByteArray roleEvent();
// The closing usage chunk, with an empty choices list.
QByteArray usageEvent();
QByteArray doneEvent();
// A chunk of any JSON text, as one event.
QByteArray dataEvent(const QByteArray &json);

// A stream as OpenRouter sends it: a processing comment, the role chunk, one chunk per piece, an
// empty keep-alive, the usage chunk and "[DONE]"; lines end in `lineEnd`.
QByteArray recordedStream(const QStringList &pieces, const QByteArray &lineEnd = "\n");

// Whole replies.
QByteArray openAIReply(const QString &content);
QByteArray claudeReply(const QString &text);

// The stream as a chunked HTTP body, each element its own HTTP chunk (and its own network write).
// With `complete` false the connection is cut before the terminating chunk.
FakeProviderServer::Reply chunkedStream(const QList<QByteArray> &pieces, bool complete = true,
                                        int status = 200);
// The stream pieces, then silence with the connection left open.
FakeProviderServer::Reply stalledStream(const QList<QByteArray> &pieces);

// The role chunk, one chunk per piece `delayMs` apart, the usage chunk and "[DONE]": a stream slow
// enough to watch it grow.
FakeProviderServer::Reply slowStream(const QStringList &pieces, int delayMs);

// The user message of a chat request (the last one: the OpenAI one-shot puts a system message
// first).
QString promptOf(const FakeProviderServer::Request &request);

// Registers the three chat endpoints (OpenAI and OpenRouter, streamed when the request asks for
// it and whole otherwise; Anthropic, whole), all answering with `pieces`.
void serveChat(FakeProviderServer &server, const QStringList &pieces);

// A new server that every service host points at, with a configured OpenRouter key, answering
// chats with `pieces`: what ChatTestCase starts for each chat test.
std::unique_ptr<FakeProviderServer> startChatServer(const QStringList &pieces);

// Answers the privacy sheet from the keyboard, as a user does: the sheet's window is made active,
// the chosen button takes the focus and Space presses it. False when the sheet never became active.
[[nodiscard]] bool chooseOnSheet(PiiAlertView *sheet, bool sendOriginal);

// Models the chat tests choose: answered by OpenAI, free through OpenRouter, and by Anthropic.
inline const QString kOpenAIModel = QStringLiteral("gpt-4o-mini");
inline const QString kFreeModel = QStringLiteral("google/gemma-2-9b-it:free");
inline const QString kClaudeModel = QStringLiteral("claude-3-haiku-20240307");

inline const QByteArray kOpenAIPath = "/v1/chat/completions";
inline const QByteArray kOpenRouterPath = "/api/v1/chat/completions";
inline const QByteArray kAnthropicPath = "/v1/messages";

} // namespace chatfixtures
