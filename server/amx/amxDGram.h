#pragma once
// Datagram natives: text (as UTF-8) and raw cells over UDP, received through the publics
// @receivestring and @receivepacket from the idle hook.

#include "amx.h"

#include <netinet/in.h>
#include <string>

extern const AMXNativeBinding dgram_Natives[];

enum : int { AMX_DGRAM_DEFAULT_PORT = 9930, AMX_ERROR_SOCKET = 27 };

int amx_DGramModuleInit(AMX* amx);
int amx_DGramModuleCleanup();
int amx_DGramIdle(AMX* amx);

// The address a destination text names: empty is the broadcast address; "host[:port]", the ":"
// counting only before a digit. False when the host does not resolve.
bool amx_DGramDestination(const std::string& text, sockaddr_in& out);
