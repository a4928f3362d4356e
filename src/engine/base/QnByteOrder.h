// The engine's name for the byte-order readers and writers; they live in the
// platform so that the layers below the engine share them.
#pragma once

#include "platform/ByteOrder.h"
