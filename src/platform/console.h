#pragma once

#include <QString>

#include <functional>

// Diagnostics are plain lines on standard output. Tests swap the sink to read them.
namespace console {

using Sink = std::function<void(const QString &line)>;

void print(const QString &line);

// Replaces the sink and returns the previous one; an empty sink restores standard output.
Sink setSink(Sink sink);

} // namespace console
