/*
 * Both scans are done by the orvo_check helpers of SensorExchange; a null or empty reply counts as
 * no match.
 */
#include "CanReplyJudges.h"

#include "SensorExchange.h"

bool FindCanEcho(const char* reply, int len, unsigned char c)
{
    if (!reply || len <= 0)
        return false;
    if (orvo_check_reponse(reply, len, static_cast<char>(c)))
        return true;
    // The length test comes first, so a one-byte reply does not read reply[1].
    return len >= 2 && static_cast<unsigned char>(reply[0]) == c && static_cast<unsigned char>(reply[1]) == c;
}

bool FindCanEchoStatus(const char* reply, int len, unsigned char c, unsigned char s)
{
    if (!reply || len <= 0)
        return false;
    return orvo_check_reponse_ok(reply, len, static_cast<char>(c), static_cast<char>(s));
}

bool IsFinishReply(const char* reply, int len)
{
    return FindCanEchoStatus(reply, len, 0xF4, 0x01) || FindCanEchoStatus(reply, len, 0xF4, 0x00);
}
