#pragma once

// The text records a sensor sends over the TCP server connection when it is not in the base
// protocol: the keyword "Torvane" and six numbers, a record ending where the next keyword's
// first letter stands (in the same read or a later one). Numbers are read in the C locale,
// whatever the user's locale.

#include "CoreExport.h"

// Longest pending record text kept between reads (the buffer holds one more byte for the
// terminating NUL). Text beyond this without a following record start is dropped.
constexpr int kTextRecordLimit = 204799;

// Reads the keyword and six numbers from the start of text; false unless all six convert.
CORE_EXPORT bool ScanTextRecord(const char* text, float values[6]);

// Takes the next record from the NUL-terminated text at *cursor, continuing a record that an
// earlier read left pending. True with values filled when a whole record converted; the
// cursor then stands at the next record's start letter, or is cleared when the text is used
// up (its unfinished tail, if any, is kept for the next read). State is process-wide.
CORE_EXPORT bool ParseTextRecord(float values[6], const char** cursor);

// Pending text length (0: nothing pending) and a reset, for tests and a fresh start.
CORE_EXPORT int PendingTextRecordLength();
CORE_EXPORT void ResetTextRecordScanner();
