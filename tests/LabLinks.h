#pragma once

// Links added to the lab's own namespace for one test (see TestNet.h), and
// gone when it ends, failed or not: a card that is up without carrier, and
// a point-to-point tun link whose carrier this process holds.
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "TestNet.h"
#include "base/UniqueFd.h"

class LabLinks {
public:
    // rfN up with 10.216.0.1/24, the other end of its veth pair (rfO) left
    // down: the kernel shows it NO-CARRIER, as a card without its cable.
    // rfT a tun link from 10.217.0.1 to 10.217.0.2 (point-to-point, no ARP,
    // no broadcast), with carrier while this object holds it open.
    LabLinks() {
        // Made only inside the lab; once they are there the lab's own check
        // sees foreign links, so removing them checks the namespace alone.
        std::string why;
        if (!testnet::Lab::Get().Confined(&why)) return;
        namespace_ = Namespace();
        veth_ = testnet::Run({"ip", "link", "add", "rfN", "type", "veth", "peer", "name", "rfO"}) == 0;
        tun_ = UniqueFd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "rfT", IFNAMSIZ - 1);
        const bool tun = tun_.Valid() && ::ioctl(tun_.Get(), TUNSETIFF, &request) == 0;
        ok_ = veth_ && tun &&
              testnet::Run({"ip", "-batch", "-"}, false,
                           "addr add 10.216.0.1/24 dev rfN\nlink set rfN up\n"
                           "addr add 10.217.0.1 peer 10.217.0.2 dev rfT\nlink set rfT up\n") == 0;
    }
    ~LabLinks() {
        // The tun link goes with its descriptor; rfO with rfN.
        if (veth_ && Namespace() == namespace_) testnet::Run({"ip", "link", "del", "rfN"});
    }
    LabLinks(const LabLinks&) = delete;
    LabLinks& operator=(const LabLinks&) = delete;
    bool Ok() const { return ok_; }

private:
    static ino_t Namespace() {
        struct stat st {};
        return ::stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
    }
    ino_t namespace_ = 0;
    bool veth_ = false;
    UniqueFd tun_;
    bool ok_ = false;
};
