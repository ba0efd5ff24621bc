/*
 * Walks through the copies of one packet from progress.next on and folds their results into one
 * code, 0 if any copy was sent.
 */
#include "net/WakeCopies.h"

int SendCopies(const Ipv4Bytes& to, std::size_t copies, const SendOneCopy& send, const CopyCodes& codes,
               CopyProgress& progress, bool mayPutOff) {
    if (to == Ipv4Bytes{0, 0, 0, 0}) return codes.noDestination;
    return SendCopies(copies, send, codes, progress, mayPutOff);
}

int SendCopies(std::size_t copies, const SendOneCopy& send, const CopyCodes& codes, CopyProgress& progress,
               bool mayPutOff) {
    for (; progress.next < copies; ++progress.next) {
        const int error = send(progress.next);
        if (error == 0) {
            progress.anySent = true;
            continue;
        }
        // Returning here skips the increment, so next still names this copy for the retry.
        if (mayPutOff && PutOffBy(error, codes.putOff) != PutOff::No) return error;
        progress.lastError = error;
    }
    if (progress.anySent) return 0;
    // With zero copies no error was recorded, so noWayOut is the answer.
    return progress.lastError != 0 ? progress.lastError : codes.noWayOut;
}
