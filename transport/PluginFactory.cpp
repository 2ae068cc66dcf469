// The instance factory's pairs for the plugin and console classes (declared in PeerFactory.h).
// They live in the plugin library so the transport below it never names its plugins.
#include "PeerFactory.h"

namespace Net::PeerFactory {

} // namespace Net::PeerFactory
