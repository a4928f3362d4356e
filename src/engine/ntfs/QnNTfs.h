// The NTFS unit: run lists, on-disk layouts and checks, conversions and
// LZNT1 decompression.
#pragma once

#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsConversions.h"
#include "engine/ntfs/QnNTfsLZNT1.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/ntfs/QnNTfsStructs.h"
