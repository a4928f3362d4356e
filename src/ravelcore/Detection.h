// RAID parameter detection: every member order, strip size and (for RAID 5)
// parity layout and delay that a description of the array allows is
// assembled in turn as the virtual volume and rated by the volume manager's
// quick configuration test; the best candidate above the threshold becomes
// the current configuration. The forcing file bypasses the search.
//
// Runs on the work thread only; the test list, the detection description
// and the current configuration have no lock of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "ravelcore/ForceFile.h"
#include "ravelcore/RaidConfig.h"

namespace ravelcore {

struct CAdapterState;

// One candidate: its rate (0 until tested) and its configuration.
struct tag_raidproberesult {
    int32_t rate = 0;
    tag_raidconfig config;
};
using TRaidTestList = std::vector<tag_raidproberesult>;

// A candidate is chosen only above this rate.
inline constexpr int32_t DETECTION_THRESHOLD = 350;
// The largest test list a build makes; a description that allows more
// candidates is refused before anything is stored.
inline constexpr uint64_t DETECTION_MAX_CANDIDATES = 65536;

// The score of one test: 200 for the MBR, 100 for the boot record, plus the
// good and minus the bad count; 200 more for a clean hit (both records,
// more than 20 good, none bad).
int32_t RateTestResults(bool mbr, bool boot, uint32_t good, uint32_t bad);
// The index of the best candidate above the threshold (the earlier of
// equals), -1 when none; logs each rate.
int32_t ChooseBestCandidate(int32_t depth, const TRaidTestList& list);
// How many candidates the description allows (saturating); 0 for an
// unknown level.
uint64_t CountCandidates(const tag_raidconfig& description);

// Detection as the work thread runs it for the detection commands.
bool AutoDetect(int32_t depth);
// Fills list with every candidate of the description; false for an unknown
// level, a description of more than 32 members or of too many candidates,
// and when an exception ends the build. The in-use marks of the
// description are used and left clear.
bool BuildTheListOfTests(int32_t depth, tag_raidconfig& description, TRaidTestList& list);
// The volume manager's configuration test on the volume as it stands.
bool TestFileSystem(int32_t depth);
// The header words and the members' drive, state, mark, failure flag and
// area; the target's run-time member fields are reset.
void CopyRaidConfig(int32_t depth, const tag_raidconfig& source, tag_raidconfig& target);
// The configuration the forcing file describes: its level, type 2, one
// member per RAID entry, the strip's low 32 bits, layout and delay 0.
void ForceToRaidConfig(const tag_fsforce& force, tag_raidconfig& target);

// Puts detection and the configuration test into the work table.
void RegisterDetection(CAdapterState& adapter);

}  // namespace ravelcore
