// The process-wide switch that makes the owning system part of a NetworkID.
#include "NetworkID.h"

bool NetworkID::includesPlayerId = false;

bool NetworkID::GetIncludesPlayerId()
{
    return includesPlayerId;
}

void NetworkID::SetIncludesPlayerId(bool include)
{
    includesPlayerId = include;
}
