#pragma once

#include <QtGlobal>

// The test process's own memory as the kernel counts it (Linux), for tests that bound how much a
// download may take.
namespace processmemory {

// Whether resident memory tells what the code under test holds: under AddressSanitizer freed
// blocks stay resident in its quarantine.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMeaningful = false;
#else
inline constexpr bool kMeaningful = true;
#endif

qint64 residentBytes();
// The most that was resident at once since the last resetPeak() (or the start).
qint64 peakResidentBytes();
void resetPeak();

// Whether more than `limit` bytes above `base` are resident now; always false where resident
// memory is not meaningful. Lets a test stop waiting on a download that has run away.
bool exceeds(qint64 base, qint64 limit);

} // namespace processmemory
