#include "audiofixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace audiofixtures {

std::optional<QString> whyNoAudio()
{
    if (!audioInputExists())
        return QStringLiteral("No audio input device: these tests record from the PulseAudio "
                              "server with a microphone that scripts/test-session.sh sets up");
    return std::nullopt;
}

Probe probe(const QUrl &file)
{
    Probe result;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0"));
    if (tool.isEmpty()) {
        result.output =
            QStringLiteral("gst-discoverer-1.0 is missing (scripts/deps.sh installs it)");
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {QStringLiteral("-v"), file.toString(QUrl::FullyEncoded)});
    if (!process.waitForFinished(30000)) {
        result.output = QStringLiteral("gst-discoverer-1.0 did not finish");
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    const auto capture = [&](const QString &pattern) {
        return QRegularExpression(pattern).match(result.output).captured(1).trimmed();
    };
    result.container = capture(QStringLiteral("container format: ([^\\n]+)"));
    result.audioCaps = capture(QStringLiteral("audio #\\d+: (audio/[^\\n]+)"));
    result.sampleRate = capture(QStringLiteral("Sample rate: (\\d+)")).toInt();
    result.channels = capture(QStringLiteral("Channels: (\\d+)")).toInt();
    const QRegularExpressionMatch duration =
        QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.\\d+)"))
            .match(result.output);
    if (duration.hasMatch())
        result.seconds = duration.captured(1).toInt() * 3600 + duration.captured(2).toInt() * 60 +
                         duration.captured(3).toDouble();
    result.ok = process.exitCode() == 0 && duration.hasMatch();
    return result;
}

QByteArray majorBrand(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return {};
    return head.mid(8, 4);
}

} // namespace audiofixtures
