/*
 * Cuts incoming text into records and converts each to six floats. ParseTextRecord either
 * completes the text held in the process-wide buffer or takes a record straight from the new text,
 * and leaves the conversion to ScanTextRecord. A record counts as whole only when a later start
 * letter is seen, so the newest one waits in the buffer. The buffer has no lock: calls must not
 * overlap.
 */
#include "TextRecordScanner.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

const char kKeyword[] = "Torvane";
constexpr int kKeywordLength = 7;
constexpr char kStartLetter = 'T';

char TextRecordBuffer[kTextRecordLimit + 1];
int TextRecordLength = 0;

locale_t CLocale()
{
    // Created once and kept for the life of the process. Under a locale with a decimal comma,
    // plain strtof would read 1.5 as 1.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Appends up to `count` characters, never beyond the limit.
void AppendPending(const char* text, int count)
{
    const int room = kTextRecordLimit - TextRecordLength;
    const int n = count < room ? count : room;
    if (n > 0) {
        std::memcpy(TextRecordBuffer + TextRecordLength, text, static_cast<size_t>(n));
        TextRecordLength += n;
    }
    TextRecordBuffer[TextRecordLength] = '\0';
}

void StartPending(const char* text)
{
    TextRecordLength = 0;
    AppendPending(text, static_cast<int>(strnlen(text, kTextRecordLimit)));
}

}  // namespace

bool ScanTextRecord(const char* text, float values[6])
{
    if (std::strncmp(text, kKeyword, kKeywordLength) != 0)
        return false;
    const char* p = text + kKeywordLength;
    float read[6];
    for (float& v : read) {
        while (IsCSpace(*p))
            ++p;
        char* end = nullptr;
        v = strtof_l(p, &end, CLocale());
        if (end == p)
            return false;
        p = end;
    }
    // Copied only after the sixth number converts, so a broken record leaves the caller's values
    // as they were.
    std::memcpy(values, read, sizeof read);
    return true;
}

// False alone does not mean the text is used up: a malformed record also gives false, with the
// cursor on the next start letter. A caller has to loop on the cursor, not on the result.
bool ParseTextRecord(float values[6], const char** cursor)
{
    const char* text = *cursor;
    if (TextRecordLength > 0) {
        const char* start = std::strchr(text, kStartLetter);
        if (!start) {
            AppendPending(text, static_cast<int>(strnlen(text, kTextRecordLimit)));
            *cursor = nullptr;
            return false;
        }
        const int p = static_cast<int>(start - text);
        if (p > 0 && TextRecordLength + p < kTextRecordLimit)
            AppendPending(text, p);
        const bool ok = ScanTextRecord(TextRecordBuffer, values);
        TextRecordLength = 0;
        TextRecordBuffer[0] = '\0';
        *cursor = start;
        return ok;
    }

    const char* keyword = std::strstr(text, kKeyword);
    if (keyword) {
        const char* next = std::strchr(keyword + kKeywordLength, kStartLetter);
        if (next) {
            *cursor = next;
            return ScanTextRecord(keyword, values);
        }
        StartPending(keyword);
        *cursor = nullptr;
        return false;
    }
    // The letter may open a keyword cut by the read: "Tor" is kept here and "vane 1 2 ..." is
    // appended to it by the next call.
    const char* start = std::strchr(text, kStartLetter);
    if (start)
        StartPending(start);
    *cursor = nullptr;
    return false;
}

int PendingTextRecordLength()
{
    return TextRecordLength;
}

void ResetTextRecordScanner()
{
    TextRecordLength = 0;
    TextRecordBuffer[0] = '\0';
}
