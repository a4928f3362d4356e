// Session files: the whole state of one recovery (a header with the job
// position to resume at, the server's session id and a description, then the
// engine tree, deflated) so that a session can be continued later.
//
// Layout, integers little-endian:
//   0   28  tag, 8-bit characters without terminator (JOB_FILE_TAG_V5 written,
//           JOB_FILE_TAG_V4 also read)
//   28  4   Int32 job position to resume at (JP_RAIDReconstruction for the
//           drives page when the drive tree holds a RAID reconstruction or
//           user-defined items)
//   32  4   Int32 server session id, 0 when none
//   36  var v5.0 only: the description as StreamWriteString writes it
//   ..  1   engine compression: ENGINE_COMPRESSION_ZLIB (written) or _NONE
//   ..  ..  the engine tree as TStaticWriter writes it; with compression 1 the
//           rest of the file is one zlib stream
//
// The routines answer 0 or the module's error codes (rdr/QnErrors.h). They
// are the session worker's; they work on the part of the worker's state that
// TJobFileSession holds, which the worker keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/QnEngine.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineProgress.h"
#include "platform/Classes.h"
#include "platform/Threads.h"
#include "rdr/QnErrors.h"
#include "session/QnClientTypes.h"

constexpr char JOB_FILE_TAG_V5[] = "Quillonade Session File v5.0";
constexpr char JOB_FILE_TAG_V4[] = "Quillonade Session File v4.0";
constexpr int32_t JOB_FILE_TAG_SIZE = 28;
constexpr int64_t JOB_FILE_POSITION_OFFSET = 28;
constexpr int64_t JOB_FILE_SESSION_ID_OFFSET = 32;
static_assert(sizeof JOB_FILE_TAG_V5 - 1 == JOB_FILE_TAG_SIZE && sizeof JOB_FILE_TAG_V4 - 1 == JOB_FILE_TAG_SIZE);

constexpr uint8_t ENGINE_COMPRESSION_NONE = 0;
constexpr uint8_t ENGINE_COMPRESSION_ZLIB = 1;
// The zlib level the engine tree is written at.
constexpr int32_t ENGINE_COMPRESSION_LEVEL = 1;

// The description stored with the drives page of a RAID reconstruction.
constexpr char sRAIDReconstruction[] = "RAID Reconstruction";

// The session files of the module's modes: the current session and the one
// before it, in the module's folder.
constexpr char JOB_FILE_EXT[] = ".qnb";
constexpr char JOB_FILE_TEMP[] = "temp.qnb";      // partition recovery
constexpr char JOB_FILE_FR_TEMP[] = "frtemp.qnb";  // file undelete
constexpr char JOB_FILE_PH_TEMP[] = "phtemp.qnb";  // photo recovery
constexpr char JOB_FILE_MC_TEMP[] = "mctemp.qnb";  // Mac partition recovery
constexpr char JOB_FILE_LAST[] = "last.qnb";
constexpr char JOB_FILE_FR_LAST[] = "frlast.qnb";
constexpr char JOB_FILE_PH_LAST[] = "phlast.qnb";
constexpr char JOB_FILE_MC_LAST[] = "mclast.qnb";
// What a save writes first, beside the target: "~" + the target's name.
constexpr char JOB_FILE_TEMP_PREFIX[] = "~";

// The file of a session given either a file name or a folder (a name ending
// in "/" or an existing folder): for a folder, the folder, "/", the decimal
// session id and ".qnb".
std::string JobFileName(const std::string& FileOrFolder, int32_t SessionId);
// The file a save writes first: "~" + the name, in the same folder.
std::string JobFileTempName(const std::string& FileName);

// ---- the stream routines ----

// Writes the v5.0 tag, Position, SessionId and Description. Any exception
// answers ERROR_SAVE_JOB_FILE_FAILED.
int32_t WriteJobFileHeader(TStream& Stream, int32_t Position, const std::string& Description, int32_t SessionId);
// Writes ENGINE_COMPRESSION_ZLIB, then the engine tree deflated at level 1
// through a buffered writer, OnProgress being the tree writer's. The writer
// hands its blocks to the deflating on a second thread, which writes Stream;
// Stream is the caller's again when WriteEngine returns. Any exception
// answers ERROR_SAVE_JOB_FILE_FAILED. A cancel through OnProgress ends the
// tree early and answers 0: the caller, which knows of the cancel, drops the
// file.
int32_t WriteEngine(TStream& Stream, TEngine& Engine, const TProgressEvent& OnProgress);
// Description is emptied first. Fewer than 28 bytes or another tag answer
// ERROR_INVALID_SESSION_FILE; a v4.0 file has no description; an exception
// after the tag answers ERROR_LOAD_JOB_FILE_FAILED.
int32_t ReadJobFileHeader(TStream& Stream, int32_t& Position, int32_t& SessionId, std::string& Description);
// Reads the compression byte and the tree after it, through a decompression
// stream for ENGINE_COMPRESSION_ZLIB and straight from Stream for any other
// value, and a buffered reader. Engine is set only when the tree's root is an
// engine; any exception, or a root of another class, answers
// ERROR_LOAD_JOB_FILE_FAILED with Engine left empty. A cancel through
// OnProgress answers 0 with the part of the tree read so far.
int32_t ReadEngine(TStream& Stream, std::unique_ptr<TEngine>& Engine, const TProgressEvent& OnProgress);

// For the user interface: the header of a session file, opened for reading
// with sharing allowed. False on any error (Description then empty).
bool ReadJobFileInfo(const std::string& FileName, int32_t& SessionId, int32_t& JobPosition, std::string& Description);

// ---- the worker's routines ----

// The part of the session worker's state that the session file is made from
// and loaded into. The locks are the worker's; either may be nullptr.
struct TJobFileSession {
    std::string SessionFile;            // full path of the session file
    int32_t SessionId = 0;              // the server's session number, 0 when none
    int32_t JobPosition = JP_Start;     // where the worker is
    int32_t ClientType = CLIENT_TYPE_QN_CLIENT;
    std::string LastSelectedDriveName;  // the friendly name of the drive chosen for the scan
    std::unique_ptr<TEngine> Engine;
    // Set by the user (or by OnEngineProgress) to cancel; a load or a save
    // clears it when it starts.
    std::atomic<bool> Canceled{false};
    // The worker's progress relay, called with EP_SAVING_STATE or
    // EP_LOADING_STATE and no comment; Cancel comes in as Canceled, and a
    // Cancel set by the call sets Canceled.
    TEngineProgress OnEngineProgress;
    // Given to every engine a load takes.
    TOnReadSectorError OnDiskSectorReadError;
    // Takes the file trees a load discards, to free them away from the
    // worker's thread; without it they are freed at once.
    std::function<void(std::unique_ptr<TFiles>)> FreeFilesTree;
    TCriticalSection* SessionInfoLock = nullptr;  // guards SessionId and JobPosition
};

// True when the drive tree holds a RAID reconstruction with at least one
// drive, or a user-defined item: the drives page is then stored as
// JP_RAIDReconstruction.
bool JobFileHasRAIDReconstruction(const TDrives* Drives);

// Writes the session as it stands at Position into the "~" file beside the
// session file and moves it over the session file in one rename. A cancel
// answers true and a failure false; both delete the "~" file and leave the
// session file as it was.
bool SaveJobFile(TJobFileSession& Session, int32_t Position);

// What a stored position resumes at: the position, and how the loaded engine
// is cleaned so that its tree matches that stage. ClearFiles empties the
// files root in place; DiscardFiles replaces it by a new one and frees the
// old in the background.
struct TJobFileResume {
    int32_t Position = JP_LoadingState;
    bool DiscardFiles = false;
    bool ClearFiles = false;
    bool ClearPartitions = false;
    bool ClearScanResult = false;
    friend bool operator==(const TJobFileResume&, const TJobFileResume&) = default;
};
TJobFileResume JobFileResumeOf(int32_t StoredPosition, int32_t ClientType, bool HasLostVolumes);

// Loads the session file: the header, then the engine, which replaces the
// session's engine only when the whole tree was read. Answers 0,
// ERROR_SESSION_FILE_LOAD_CANCELED for a cancel, or the read's error with the
// session's engine, id and position kept. On success SessionId and
// JobPosition are the stored ones (the position mapped by JobFileResumeOf)
// and LastSelectedDriveName is the description.
int32_t LoadJobFile(TJobFileSession& Session);

// Patches the job position into the header of the session file (the
// position, or JP_RAIDReconstruction for the drives page under the RAID
// condition of a save). Positions up to JP_SendingDrivesReport are not
// patched. Never fails: a missing or foreign file is left alone.
void UpdateJobFile(TJobFileSession& Session);
// Patches the session id into the header of an existing session file.
void UpdateJobFileSessionId(TJobFileSession& Session);
