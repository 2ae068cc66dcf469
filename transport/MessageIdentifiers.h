#pragma once
#include "TransportLimits.h"

// The message ids live with the protocol's limits; this name serves code that only needs ids.
using MessageIdentifier = Net::MessageId;
using enum Net::MessageId;
