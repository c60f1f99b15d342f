/*
 * Reads the test process's memory from the kernel's /proc/self/status, whose VmRSS (resident now)
 * and VmHWM (peak resident) lines are in kilobytes, and turns them into bytes. resetPeak writes 5
 * to /proc/self/clear_refs, which restarts the peak count. Any failed read or write ends the
 * process through qFatal.
 */
#include "processmemory.h"

#include <QFile>

namespace processmemory {

namespace {

qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("processmemory: cannot read /proc/self/status");
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    qFatal("processmemory: /proc/self/status has no %s", field.constData());
    return 0;
}

} // namespace

qint64 residentBytes()
{
    return statusKilobytes("VmRSS") * 1024;
}

qint64 peakResidentBytes()
{
    return statusKilobytes("VmHWM") * 1024;
}

bool exceeds(qint64 base, qint64 limit)
{
    return kMeaningful && residentBytes() - base > limit;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        qFatal("processmemory: cannot reset the peak through /proc/self/clear_refs");
}

} // namespace processmemory
