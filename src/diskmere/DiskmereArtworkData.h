// Included only by the source the build writes from the artwork files.
#pragma once

#include "diskmere/DiskmereArtwork.h"

using diskmere::TArtworkFile;
