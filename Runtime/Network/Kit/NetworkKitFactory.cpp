/*
 * Creates and destroys peers, using an installed maker if there is one and a plain KitPeer
 * otherwise.
 */
#include "Runtime/Network/Kit/KitPeer.h"

#include <mutex>

namespace
{
std::mutex s_FactoryMutex;
std::function<KitPeerInterface*()>& PeerMaker()
{
    static std::function<KitPeerInterface*()> maker;
    return maker;
}
} // namespace

KitPeerInterface* NetworkKitFactory::GetPeerInterface()
{
    // The maker runs under this lock, so it must not call GetPeerInterface or
    // SetPeerMakerForTesting itself.
    std::lock_guard<std::mutex> lock(s_FactoryMutex);
    if (PeerMaker())
        return PeerMaker()();
    return new KitPeer();
}

void NetworkKitFactory::DestroyPeerInterface(KitPeerInterface* peer)
{
    delete peer;
}

void NetworkKitFactory::SetPeerMakerForTesting(std::function<KitPeerInterface*()> maker)
{
    std::lock_guard<std::mutex> lock(s_FactoryMutex);
    PeerMaker() = std::move(maker);
}
