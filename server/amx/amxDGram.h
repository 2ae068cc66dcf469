#pragma once
// Datagram natives: text (as UTF-8) and raw cells over UDP, received through the publics
// @receivestring and @receivepacket from the idle hook.

#include "amx.h"

#include <netinet/in.h>

#include <cstddef>
#include <string>

extern const AMXNativeBinding dgram_Natives[];

enum : int { AMX_DGRAM_DEFAULT_PORT = 9930, AMX_ERROR_SOCKET = 27 };

int amx_DGramModuleInit(AMX* amx);
int amx_DGramModuleCleanup();
int amx_DGramIdle(AMX* amx);
// Hands one received datagram to the script: as text to @receivestring when it is marked text (or
// there is no @receivepacket), else as cells to @receivepacket. The idle hook's work after reading.
int amx_DGramDeliver(AMX* amx, const unsigned char* data, std::size_t size, const sockaddr_in& from);

// The address a destination text names: empty is the broadcast address; "host[:port]", the ":"
// counting only before a digit. False when the host does not resolve.
bool amx_DGramDestination(const std::string& text, sockaddr_in& out);
