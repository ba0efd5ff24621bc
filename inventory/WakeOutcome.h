#pragma once

// What became of one machine's wake packet. The caller tells the user: the
// sender itself shows nothing and never ends the program.
struct WakeOutcome {
    // NoDestination: the list's broadcast line is no address, so nothing was
    // sent anywhere; NoWakeAddress: the same for the machine's wake: field.
    // BadPassword, BadPort, BadVia: that field of the machine says nothing it
    // can mean, so nothing was sent rather than a packet it did not ask for.
    // NoFrames: it asks for an Ethernet frame, which this program cannot
    // send here (no raw rights; Windows), and it gets no datagram instead.
    enum class Result { Sent, MalformedMac, SendFailed, NoDestination, NoWakeAddress, BadPassword, BadPort, BadVia, NoFrames };
    Result result = Result::Sent;
    int error = 0;  // the system's error code of a failed send
    bool Sent() const { return result == Result::Sent; }
};
