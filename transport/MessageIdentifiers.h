// The message ids live with the protocol's limits; this name serves code that only needs ids.
#pragma once
#include "TransportLimits.h"

using MessageIdentifier = Net::MessageId;
using enum Net::MessageId;
