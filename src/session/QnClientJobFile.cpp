/*
 * Saves, loads and patches the file that holds one recovery session. A save writes the header and
 * the engine tree into a temporary file beside the target, forces it to disk and renames it over
 * the target. A load reads both into local objects, then installs engine, id and position in the
 * session, maps the stored position to one the worker can resume at and cuts the tree back to
 * match. The update routines overwrite one header integer in place, relying on its fixed offset.
 * SessionInfoLock is held for the session's id and position, not while the tree is read or
 * written.
 */
#include "session/QnClientJobFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/base/ZLibStreams.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

// None covers any 28 bytes that match neither tag. V4 and V5 share the offsets of both integers;
// only V5 has a description after them.
enum class TJobFileTag { None, V4, V5 };

// Bytes must hold 28 readable characters; no terminator is needed, as the compare length is fixed.
TJobFileTag TagOf(const char* Bytes) {
    if (std::memcmp(Bytes, JOB_FILE_TAG_V5, JOB_FILE_TAG_SIZE) == 0) return TJobFileTag::V5;
    if (std::memcmp(Bytes, JOB_FILE_TAG_V4, JOB_FILE_TAG_SIZE) == 0) return TJobFileTag::V4;
    return TJobFileTag::None;
}

// Holds the worker's lock, when there is one, for the scope.
class TOptionalLock {
public:
    explicit TOptionalLock(TCriticalSection* Lock) : FLock(Lock) {
        if (FLock != nullptr) FLock->Enter();
    }
    ~TOptionalLock() {
        if (FLock != nullptr) FLock->Leave();
    }
    // A copy would call Leave a second time for a single Enter.
    TOptionalLock(const TOptionalLock&) = delete;
    TOptionalLock& operator=(const TOptionalLock&) = delete;

private:
    TCriticalSection* FLock;
};

// The tree writer's and reader's progress as the worker relays it: under the
// step's code, the session's cancel flag going in and coming out.
TProgressEvent ProgressRelay(TJobFileSession& Session, int32_t Step) {
    // The function keeps a reference to Session, so Session must outlive the reader or writer that
    // calls it.
    return [&Session, Step](int32_t Max, int32_t Position, bool& Cancel) {
        bool cancel = Cancel || Session.Canceled;
        if (Session.OnEngineProgress) Session.OnEngineProgress(Step, Max, Position, std::string(), cancel);
        // Canceled is looked at again because it may have been set while the handler ran. A
        // handler that merely clears its Cancel cannot undo it.
        cancel = cancel || Session.Canceled;
        if (cancel) Session.Canceled = true;
        Cancel = cancel;
    };
}

// The position a header stores for Position: the drives page of a RAID
// reconstruction has a number of its own.
bool StoresRAIDReconstruction(const TJobFileSession& Session, int32_t Position) {
    // Only the drives page looks into the engine; every other position is stored as it is. Callers
    // hold SessionInfoLock here.
    return Position == JP_SelectingDrive && Session.Engine != nullptr &&
           JobFileHasRAIDReconstruction(Session.Engine->GetDrives());
}

// Opens an existing session file for patching its header and answers whether
// it starts with one of the two tags; the file is then just past the tag.
bool OpenHeaderForPatch(std::unique_ptr<TFileStream64>& File, const std::string& FileName) {
    File = std::make_unique<TFileStream64>(FileName, fmOpenReadWrite | fmShareDenyNone);
    char tag[JOB_FILE_TAG_SIZE];
    // The length is tested first, so a file shorter than 28 bytes answers false and TagOf never
    // sees unfilled characters.
    return File->Read(tag, JOB_FILE_TAG_SIZE) == JOB_FILE_TAG_SIZE && TagOf(tag) != TJobFileTag::None;
}

// The buffered writer of the engine tree: it gathers the tree's bytes in
// blocks of 1 MiB and writes each full block into Dest on a thread of its
// own, so that the tree is written while the block before it is deflated.
// At most two blocks wait. A write that fails there fails the next Write or
// Flush here with the same exception.
class TBackgroundBlockWriter : public TStream {
public:
    explicit TBackgroundBlockWriter(TStream& Dest) : FDest(Dest), FCurrent(BLOCK) {
        // Started in the body, once all the members that Run uses have been constructed.
        FThread = std::thread([this] { Run(); });
    }
    // Blocks not written yet are dropped.
    ~TBackgroundBlockWriter() override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FQuit = true;
        }
        FWake.notify_all();
        // A block being written at this moment is still finished, so Dest must stay alive until
        // the join returns.
        FThread.join();
    }
    TBackgroundBlockWriter(const TBackgroundBlockWriter&) = delete;
    TBackgroundBlockWriter& operator=(const TBackgroundBlockWriter&) = delete;

    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Seek(int32_t, uint16_t) override { return -1; }
    // Copies into FCurrent and hands it over each time it is full. From an empty block, 2.5 MiB
    // make two handovers and leave 524288 bytes gathered, which only Flush sends on.
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0 || buffer == nullptr) return 0;
        const auto* p = static_cast<const uint8_t*>(buffer);
        size_t left = size_t(count);
        while (left > 0) {
            const size_t n = std::min(left, BLOCK - FUsed);
            std::memcpy(FCurrent.data() + FUsed, p, n);
            FUsed += n;
            p += n;
            left -= n;
            if (FUsed == BLOCK) HandOver();
        }
        return count;
    }
    // Writes what is gathered and waits until Dest took every block.
    void Flush() {
        if (FUsed > 0) HandOver();
        std::unique_lock<std::mutex> lock(FLock);
        // An empty queue is not enough: Run takes a block out before writing it, and FBusy covers
        // that time. An error also ends the wait.
        FDone.wait(lock, [this] { return (FQueue.empty() && !FBusy) || FError; });
        if (FError) std::rethrow_exception(FError);
    }

private:
    static constexpr size_t BLOCK = size_t(1) << 20;

    // Queues FCurrent for Run and leaves an empty block of full size in its place. Only the
    // writing side touches FCurrent and FUsed, so both stay outside the lock's protection.
    void HandOver() {
        std::unique_lock<std::mutex> lock(FLock);
        // Holds the tree writer back when deflating is slower, which bounds memory: two blocks
        // queued, one being written and one being filled.
        FDone.wait(lock, [this] { return FQueue.size() < 2 || FError; });
        if (FError) std::rethrow_exception(FError);
        // Changes the size only for the partial block that Flush hands over; Run writes
        // block.size() bytes, so unused bytes must be cut off.
        FCurrent.resize(FUsed);
        FQueue.push_back(std::move(FCurrent));
        // A block Dest has taken is used again.
        if (!FSpare.empty()) {
            FCurrent = std::move(FSpare.back());
            FSpare.pop_back();
        } else {
            FCurrent = std::vector<uint8_t>();
        }
        FCurrent.resize(BLOCK);
        FUsed = 0;
        FWake.notify_all();
    }
    // The thread's loop: takes blocks in the order they were queued and writes them to FDest one
    // at a time, which keeps the tree's bytes in sequence.
    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FQuit || !FQueue.empty(); });
            // Tested before the queue is used, so quitting drops waiting blocks. After a
            // successful Flush there are none.
            if (FQuit) return;
            std::vector<uint8_t> block = std::move(FQueue.front());
            FQueue.pop_front();
            FBusy = true;
            // Released during the write so that HandOver can queue the next block meanwhile.
            lock.unlock();
            std::exception_ptr error;
            try {
                FDest.WriteBuffer(block.data(), int32_t(block.size()));
            } catch (...) {
                // An exception leaving the thread's function would end the program, so it is kept
                // and rethrown on the writing side.
                error = std::current_exception();
            }
            lock.lock();
            FBusy = false;
            FSpare.push_back(std::move(block));
            if (error) {
                // FError is not reset, so each later HandOver or Flush throws it again and nothing
                // more is queued.
                FError = error;
                FQueue.clear();
            }
            FDone.notify_all();
        }
    }

    TStream& FDest;
    std::vector<uint8_t> FCurrent;
    size_t FUsed = 0;
    std::mutex FLock;
    std::condition_variable FWake, FDone;
    std::deque<std::vector<uint8_t>> FQueue;
    std::vector<std::vector<uint8_t>> FSpare;
    std::exception_ptr FError;
    bool FBusy = false;
    bool FQuit = false;
    std::thread FThread;
};

// Applies the flags of JobFileResumeOf to the engine just loaded, which must not be null.
// DiscardFiles and ClearFiles are not set together by that function.
void CleanLoadedEngine(TJobFileSession& Session, const TJobFileResume& Resume) {
    TEngine& e = *Session.Engine;
    if (Resume.DiscardFiles) {
        std::unique_ptr<TFiles> old = e.RecreateFiles();
        if (old != nullptr && Session.FreeFilesTree) Session.FreeFilesTree(std::move(old));
    }
    if (Resume.ClearFiles && e.GetFiles() != nullptr) e.GetFiles()->Clear();
    if (Resume.ClearPartitions && e.GetPartitions() != nullptr) e.GetPartitions()->Clear();
    if (Resume.ClearScanResult && e.GetScanResult() != nullptr) e.GetScanResult()->Clear();
}

}  // namespace

// For id 42, "/data/" and an existing folder "/data" both give "/data/42.qnb"; "/data/a.qnb", when
// not a folder, comes back unchanged.
std::string JobFileName(const std::string& FileOrFolder, int32_t SessionId) {
    const bool folder = (!FileOrFolder.empty() && FileOrFolder.back() == '/') || DirectoryExists(FileOrFolder);
    if (!folder) return FileOrFolder;
    std::string name = FileOrFolder;
    if (name.empty() || name.back() != '/') name += '/';
    return name + std::to_string(SessionId) + JOB_FILE_EXT;
}

// "/data/temp.qnb" has its last slash at 5, so the prefix goes in at 6: "/data/~temp.qnb". Staying
// in the same folder matters because rename cannot move a file between file systems.
std::string JobFileTempName(const std::string& FileName) {
    const size_t slash = FileName.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return FileName.substr(0, start) + JOB_FILE_TEMP_PREFIX + FileName.substr(start);
}

// ---- the stream routines ----

int32_t WriteJobFileHeader(TStream& Stream, int32_t Position, const std::string& Description, int32_t SessionId) {
    // The description goes last because its length varies; this keeps the integers at offsets 28
    // and 32, where the update routines patch them.
    try {
        Stream.WriteBuffer(JOB_FILE_TAG_V5, JOB_FILE_TAG_SIZE);
        StreamWriteInteger(Stream, Position);
        StreamWriteInteger(Stream, SessionId);
        StreamWriteString(Stream, Description);
        return 0;
    } catch (const std::exception&) {
        return ERROR_SAVE_JOB_FILE_FAILED;
    }
}

int32_t WriteEngine(TStream& Stream, TEngine& Engine, const TProgressEvent& OnProgress) {
    try {
        StreamWriteByte(Stream, ENGINE_COMPRESSION_ZLIB);
        TCompressionStream compressed(ENGINE_COMPRESSION_LEVEL, Stream);
        {
            // Declared after compressed and in an inner scope, so its thread is joined before
            // Finish, or before compressed is destroyed if the tree writer throws.
            TBackgroundBlockWriter buffered(compressed);
            TStaticWriter(buffered, OnProgress).Write(Engine);
            // Needed before the scope ends, since the destructor drops blocks not written yet and
            // could not report a failed write.
            buffered.Flush();
        }
        compressed.Finish();
        return 0;
    } catch (const std::exception&) {
        return ERROR_SAVE_JOB_FILE_FAILED;
    }
}

int32_t ReadJobFileHeader(TStream& Stream, int32_t& Position, int32_t& SessionId, std::string& Description) {
    Description.clear();
    TJobFileTag tag = TJobFileTag::None;
    try {
        char bytes[JOB_FILE_TAG_SIZE];
        if (Stream.Read(bytes, JOB_FILE_TAG_SIZE) != JOB_FILE_TAG_SIZE) return ERROR_INVALID_SESSION_FILE;
        tag = TagOf(bytes);
    } catch (const std::exception&) {
        return ERROR_INVALID_SESSION_FILE;
    }
    if (tag == TJobFileTag::None) return ERROR_INVALID_SESSION_FILE;
    try {
        const int32_t position = StreamReadInteger(Stream);
        const int32_t sessionId = StreamReadInteger(Stream);
        std::string description;
        if (tag == TJobFileTag::V5) description = StreamReadString(Stream);
        // Set only after every read has succeeded, so a header that breaks off leaves the caller's
        // Position and SessionId unchanged.
        Position = position;
        SessionId = sessionId;
        Description = std::move(description);
        return 0;
    } catch (const std::exception&) {
        return ERROR_LOAD_JOB_FILE_FAILED;
    }
}

int32_t ReadEngine(TStream& Stream, std::unique_ptr<TEngine>& Engine, const TProgressEvent& OnProgress) {
    Engine.reset();
    try {
        const uint8_t compression = StreamReadByte(Stream);
        std::unique_ptr<TDecompressionStream> inflated;
        TStream* source = &Stream;
        if (compression == ENGINE_COMPRESSION_ZLIB) {
            inflated = std::make_unique<TDecompressionStream>(Stream);
            source = inflated.get();
        }
        // Made after inflated and therefore destroyed before it, as it reads through a plain
        // pointer to that stream.
        auto buffered = std::make_unique<TBufferedFileStream>(source);
        std::unique_ptr<TStaticTree> tree = TStaticReader(*buffered, OnProgress).Read();
        auto* engine = dynamic_cast<TEngine*>(tree.get());
        if (engine == nullptr) return ERROR_LOAD_JOB_FILE_FAILED;
        // The tree gives up ownership only after the cast succeeded; a root of another class is
        // freed with tree.
        tree.release();
        Engine.reset(engine);
        return 0;
    } catch (const std::exception&) {
        Engine.reset();
        return ERROR_LOAD_JOB_FILE_FAILED;
    }
}

// Goes through local variables, so SessionId and JobPosition keep their values on failure.
// JobPosition is the stored number, not mapped by JobFileResumeOf.
bool ReadJobFileInfo(const std::string& FileName, int32_t& SessionId, int32_t& JobPosition, std::string& Description) {
    Description.clear();
    try {
        TFileStream64 file(FileName, fmOpenRead | fmShareDenyNone);
        auto buffered = std::make_unique<TBufferedFileStream>(&file);
        int32_t position = 0;
        int32_t sessionId = 0;
        std::string description;
        if (ReadJobFileHeader(*buffered, position, sessionId, description) != 0) return false;
        SessionId = sessionId;
        JobPosition = position;
        Description = std::move(description);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- the worker's routines ----

bool JobFileHasRAIDReconstruction(const TDrives* Drives) {
    if (Drives == nullptr) return false;
    if (Drives->GetHaveUserItems()) return true;
    // Looked up without GetRAIDReconstruction, which would add an empty
    // reconstruction to the tree being saved.
    for (int32_t i = 0; i < Drives->GetChildrensCount(); ++i)
        if (auto* r = dynamic_cast<const TAbstractRAIDReconstruction*>(Drives->GetChildren(i)))
            if (r->DrivesCount() > 0) return true;
    return false;
}

bool SaveJobFile(TJobFileSession& Session, int32_t Position) {
    Session.Canceled = false;
    const std::string temp = JobFileTempName(Session.SessionFile);
    // Stays false when creating the file throws, so that the handler deletes only a file this call
    // created.
    bool created = false;
    try {
        int32_t rc = 0;
        {
            TFileStream64 file(temp, fmCreate);
            created = true;
            {
                // Covers the header alone, so id, position and description belong together; the
                // long write of the tree runs without the lock.
                TOptionalLock lock(Session.SessionInfoLock);
                const bool raid = StoresRAIDReconstruction(Session, Position);
                rc = WriteJobFileHeader(file, raid ? JP_RAIDReconstruction : Position,
                                        raid ? std::string(sRAIDReconstruction) : Session.LastSelectedDriveName,
                                        Session.SessionId);
            }
            if (rc == 0) {
                // Without an engine the save fails, so a file with only a header never replaces a
                // session file.
                rc = Session.Engine != nullptr
                         ? WriteEngine(file, *Session.Engine, ProgressRelay(Session, EP_SAVING_STATE))
                         : ERROR_SAVE_JOB_FILE_FAILED;
            }
            // On the disk before it takes the session file's name, so that
            // a crash leaves the old file or the whole new one.
            if (rc == 0 && !Session.Canceled && ::fsync(file.GetHandle()) != 0) rc = ERROR_SAVE_JOB_FILE_FAILED;
        }
        // Canceled has to be tested besides rc, because WriteEngine answers 0 for a tree cut short
        // by a cancel. The result is true for a cancel and false for an error.
        if (Session.Canceled || rc != 0) {
            DeleteFile(temp);
            return Session.Canceled;
        }
        // On POSIX systems rename replaces an existing target in one step, so a reader opening the
        // name finds either the old or the new file.
        if (::rename(temp.c_str(), Session.SessionFile.c_str()) != 0) {
            DeleteFile(temp);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        if (created) DeleteFile(temp);
        return false;
    }
}

// Maps a stored position to a stage that can be entered afresh and marks the parts of the tree to
// empty for it. The drives are not touched by any flag.
TJobFileResume JobFileResumeOf(int32_t StoredPosition, int32_t ClientType, bool HasLostVolumes) {
    TJobFileResume r;
    switch (StoredPosition) {
        case JP_SendingScanReport:
            r.Position = JP_SendingScanReport;
            r.DiscardFiles = r.ClearPartitions = true;
            break;
        // Both stages restart at the first of them, so partitions already found are dropped and
        // searched for again.
        case JP_WaitingNeuralData:
        case JP_SearchingPartitions:
            r.Position = JP_WaitingNeuralData;
            r.DiscardFiles = r.ClearPartitions = true;
            break;
        case JP_SendingPartitionsReport:
            r.Position = JP_SendingPartitionsReport;
            r.DiscardFiles = true;
            break;
        case JP_SelectingPartitions:
        case JP_ProcessingPartitions:
        case JP_SendingFilesReport:
            // The undelete client goes back to the drives page and loses partitions and scan
            // result as well; other clients keep both and lose only the files.
            if (ClientType == CLIENT_TYPE_QN_UNDELETE) {
                r.Position = JP_SelectingDrive;
                r.ClearFiles = r.ClearPartitions = r.ClearScanResult = true;
            } else {
                r.Position = JP_SelectingPartitions;
                r.ClearFiles = true;
            }
            break;
        case JP_Files:
        case 16:
        case 17:
        case JP_Done:
            r.Position = JP_Files;
            break;
        case JP_SelectingPath:
        case JP_SavingFiles:
            r.Position = JP_SelectingPath;
            break;
        // A drives page saved as JP_RAIDReconstruction falls into the second range and, without
        // lost volumes, comes back as JP_SelectingDrive. A number in neither range keeps
        // JP_LoadingState with no cleaning.
        default:
            if ((StoredPosition >= JP_Start && StoredPosition <= JP_Scan) ||
                (StoredPosition >= JP_LostVolumesScan && StoredPosition <= JP_RAIDReconstruction)) {
                r.Position = HasLostVolumes ? JP_SelectingLostVolume : JP_SelectingDrive;
                r.DiscardFiles = r.ClearPartitions = r.ClearScanResult = true;
            }
            // Any other value: the worker enumerates the drives, saves and
            // loads again, which then resumes at the drives page.
            break;
    }
    return r;
}

int32_t LoadJobFile(TJobFileSession& Session) {
    Session.Canceled = false;
    try {
        TFileStream64 file(Session.SessionFile, fmOpenRead | fmShareDenyNone);
        Session.LastSelectedDriveName.clear();
        int32_t position = 0;
        int32_t sessionId = 0;
        // Read from the file without a buffer, so that ReadEngine starts at the byte just after
        // the header. The drive name is already replaced here, even if the engine then fails to
        // load.
        int32_t rc = ReadJobFileHeader(file, position, sessionId, Session.LastSelectedDriveName);
        if (rc != 0) return rc;
        std::unique_ptr<TEngine> engine;
        rc = ReadEngine(file, engine, ProgressRelay(Session, EP_LOADING_STATE));
        // Comes before the test of rc because a canceled read answers 0 with a partial tree, which
        // must not be installed.
        if (Session.Canceled) return ERROR_SESSION_FILE_LOAD_CANCELED;
        if (rc != 0) return rc;
        engine->SetOnDiskSectorReadError(Session.OnDiskSectorReadError);
        // Held to the end, so others taking the lock see id, engine and position change together.
        // FreeFilesTree is therefore called with the lock held.
        TOptionalLock lock(Session.SessionInfoLock);
        Session.SessionId = sessionId;
        Session.Engine = std::move(engine);
        const TDrives* drives = Session.Engine->GetDrives();
        const TJobFileResume resume =
            JobFileResumeOf(position, Session.ClientType, drives != nullptr && drives->GetLostVolumesCount() > 0);
        Session.JobPosition = resume.Position;
        CleanLoadedEngine(Session, resume);
        return 0;
    } catch (const std::exception&) {
        return ERROR_LOAD_JOB_FILE_FAILED;
    }
}

void UpdateJobFile(TJobFileSession& Session) {
    try {
        int32_t position;
        bool raid;
        {
            TOptionalLock lock(Session.SessionInfoLock);
            // Copied under the lock so that the file is opened and written without holding it.
            position = Session.JobPosition;
            raid = StoresRAIDReconstruction(Session, position);
        }
        if (position <= JP_SendingDrivesReport) return;
        std::unique_ptr<TFileStream64> file;
        if (!OpenHeaderForPatch(file, Session.SessionFile)) return;
        // No seek is needed: reading the 28-byte tag left the file at the position's offset. Only
        // these four bytes change; the description stays as the last save wrote it.
        StreamWriteInteger(*file, raid ? JP_RAIDReconstruction : position);
    } catch (const std::exception&) {
        // A session file that is not there yet, or cannot be written, keeps
        // its header; the next save writes the position.
    }
}

void UpdateJobFileSessionId(TJobFileSession& Session) {
    try {
        if (!FileExists(Session.SessionFile)) return;
        int32_t sessionId;
        {
            TOptionalLock lock(Session.SessionInfoLock);
            sessionId = Session.SessionId;
        }
        std::unique_ptr<TFileStream64> file;
        if (!OpenHeaderForPatch(file, Session.SessionFile)) return;
        // Moves from 28 to 32, past the job position; writing without this would overwrite the
        // position with the session id.
        if (file->Seek64(JOB_FILE_SESSION_ID_OFFSET, soFromBeginning) != JOB_FILE_SESSION_ID_OFFSET) return;
        StreamWriteInteger(*file, sessionId);
    } catch (const std::exception&) {
        // As UpdateJobFile.
    }
}
