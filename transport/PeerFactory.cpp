// The instance factory's pairs for the peer, client and server.
#include "PeerFactory.h"

#include "NetClient.h"
#include "NetPeer.h"
#include "NetServer.h"

namespace Net::PeerFactory {

NetPeerInterface* CreatePeer()
{
    return new NetPeer;
}

void DestroyPeer(NetPeerInterface* peer)
{
    delete peer;
}

NetClientInterface* CreateClient()
{
    return new NetClient;
}

void DestroyClient(NetClientInterface* client)
{
    // The interface is the object's second part: the cast finds the object again.
    delete static_cast<NetClient*>(client);
}

NetServerInterface* CreateServer()
{
    return new NetServer;
}

void DestroyServer(NetServerInterface* server)
{
    delete server;
}

} // namespace Net::PeerFactory
