/*
 * Copies the matching addresses, so the result does not depend on the caller's list.
 */
#include "inventory/HostNetworks.h"

std::vector<CardAddress> CardsOf(const std::vector<CardAddress>& cards, AddressFamily family) {
    std::vector<CardAddress> of;
    for (const CardAddress& card : cards)
        if (card.family == family) of.push_back(card);
    return of;
}
