#include "net/WakeCopies.h"

#include <utility>

int SendCopies(const Ipv4Bytes& to, std::size_t copies, const SendOneCopy& send, const CopyCodes& codes,
               CopyProgress& progress, bool mayPutOff) {
    if (to == Ipv4Bytes{0, 0, 0, 0}) {
        progress = {};
        return codes.noDestination;
    }
    for (; progress.next < copies; ++progress.next) {
        const int error = send(progress.next);
        if (error == 0) {
            progress.anySent = true;
            continue;
        }
        if (mayPutOff && codes.putOff && codes.putOff(error)) return error;
        progress.lastError = error;
    }
    const CopyProgress done = std::exchange(progress, {});
    if (done.anySent) return 0;
    return done.lastError != 0 ? done.lastError : codes.noWayOut;
}
