// The instance factory's pairs for the plugin and console classes (declared in PeerFactory.h).
// They live in the plugin library so the transport below it never names its plugins.
#include "PeerFactory.h"

#include "graph/ConnectionGraph.h"
#include "graph/Router.h"

namespace Net::PeerFactory {

Router* CreateRouter()
{
    return new Router;
}

void DestroyRouter(Router* router)
{
    delete router;
}

ConnectionGraph* CreateConnectionGraph()
{
    return new ConnectionGraph;
}

void DestroyConnectionGraph(ConnectionGraph* graph)
{
    delete graph;
}

} // namespace Net::PeerFactory
