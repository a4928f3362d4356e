// Concrete file, folder and volume nodes over plain fields, for the tests of
// the generic tree nodes. The folder and file store a flags word and a name;
// the folder ends its data with the counters block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/files/QnFilesNodes.h"

// Tree nodes whose answers come straight from public fields, so a test can build any tree by hand
// and try the generic file, folder and volume code on it without a disk image. AddFolder and
// AddFile hang nodes under an owner, and the test then sets further fields directly. Neither
// updates the size counters, so CountBottomUp runs once the tree stands. RegisterTestNodeClasses
// makes the classes known by their codes alongside the generic ones. Saving and loading must keep
// the same field order, since nothing in the data names the fields.
class TTestFile : public TSL_File {
    QN_STATIC_CLASS(TTestFile, TSL_File, 250, 0, "Test File")
    TDateTime GetATime() override { return ATime; }
    TDateTime GetCTime() override { return CTime; }
    TDateTime GetMTime() override { return MTime; }
    void GetName(WideString& AName) override { AName = Name; }
    int64_t GetFileSize() override { return Size; }
    bool GetRaw() override { return Raw; }
    bool GetDeleted() override { return Deleted; }
    bool GetUnknown() override { return Unknown; }
    bool GetSelected() override { return Selected; }
    bool GetCompressed() override { return Compressed; }
    bool GetCrosslinkWithDeletedFile() override { return XDel; }
    bool GetCrosslinkWithNormalFile() override { return XNormal; }
    bool GetCrosslinkWithUnknownFile() override { return XUnk; }
    bool GetEncrypted() override { return Encrypted; }
    bool GetCorrupted() override { return Corrupted; }
    // Both counts come from Streams, which holds descriptions only; a test that needs a stream
    // count or run list fills it itself.
    int32_t GetStreamsCount() override { return static_cast<int32_t>(Streams.size()); }
    int32_t GetStreamsRealCount() override { return static_cast<int32_t>(Streams.size()); }
    void InternalSetSelected(bool Value) override { Selected = Value; }
    void SetName(const WideString& AName) override { Name = AName; }
    void GetDataStreamName(int32_t, WideString& AName) override { AName.clear(); }
    // These nodes have no content: the result is null for every index, even when Streams has
    // entries.
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t, TStream64*, bool, uint32_t, uint32_t, uint32_t) override {
        return nullptr;
    }
    int64_t GetDataStreamSize(int32_t) override { return Size; }
    void GetRealDataStreamName(int32_t, WideString& AName) override { AName.clear(); }
    std::unique_ptr<TQnFileStream> GetRealDataStream(int32_t, TStream64*, bool, uint32_t, uint32_t,
                                                     uint32_t) override {
        return nullptr;
    }
    int64_t GetRealDataStreamSize(int32_t) override { return Size; }
    // An index outside Streams, negative ones included, gives a default TStreamInfo instead of
    // failing.
    void GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) override {
        Info = StreamIndex >= 0 && StreamIndex < static_cast<int32_t>(Streams.size())
                   ? Streams[static_cast<size_t>(StreamIndex)]
                   : TStreamInfo{};
    }
    void SaveToStream(TStream& S) override {
        // One bit per mark: a raw, selected file writes 1 + 8 = 9. The other marks, the dates and
        // Streams are not written, so after loading they keep what the node had before.
        StreamWriteInteger(S, int32_t(Raw) | int32_t(Deleted) << 1 | int32_t(Unknown) << 2 | int32_t(Selected) << 3);
        StreamWriteWideString(S, Name);
        StreamWriteInt64(S, Size);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion&) override {
        const int32_t f = StreamReadInteger(S);
        // Each masked value becomes a bool, so 8 turns into true; 9 gives Raw and Selected.
        Raw = f & 1, Deleted = f & 2, Unknown = f & 4, Selected = f & 8;
        Name = StreamReadWideString(S);
        Size = StreamReadInt64(S);
    }

    WideString Name;
    int64_t Size = 0;
    bool Raw = false, Deleted = false, Unknown = false, Selected = false, Compressed = false;
    bool XDel = false, XNormal = false, XUnk = false, Encrypted = false, Corrupted = false;
    TDateTime ATime = 0, CTime = 0, MTime = 0;
    std::vector<TStreamInfo> Streams;
};

class TTestFolder : public TST_Folder {
    QN_STATIC_CLASS(TTestFolder, TST_Folder, 251, 0, "Test Folder")
    uint32_t GetFlags() override { return Flags; }
    uint32_t GetSector() override { return 0; }
    uint32_t GetCluster() override { return 0; }
    TDateTime GetATime() override { return ATime; }
    TDateTime GetCTime() override { return CTime; }
    TDateTime GetMTime() override { return MTime; }
    void GetName(WideString& AName) override { AName = Name; }
    bool GetRaw() override { return Raw; }
    bool GetDeleted() override { return Deleted; }
    bool GetUnknown() override { return Unknown; }
    void SetName(const WideString& AName) override { Name = AName; }
    void SetFlags(uint32_t Value) override { Flags = Value; }
    void SaveToStream(TStream& S) override {
        // The base class writes its part first, and LoadFromStream reads it first too; changing
        // one side alone would shift all that follows.
        TST_Folder::SaveToStream(S);
        StreamWriteInteger(S, int32_t(Raw) | int32_t(Deleted) << 1 | int32_t(Unknown) << 2);
        StreamWriteInteger(S, Flags);
        StreamWriteWideString(S, Name);
        // The counters come last, after the folder's own fields, and loading takes them from the
        // same place. The dates are not saved.
        SaveCounters(S);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& V) override {
        TST_Folder::LoadFromStream(S, V);
        const int32_t kind = StreamReadInteger(S);
        Raw = kind & 1, Deleted = kind & 2, Unknown = kind & 4;
        // Written as a signed integer and read back unsigned, so a flag in the top bit survives.
        Flags = StreamReadCardinal(S);
        Name = StreamReadWideString(S);
        LoadCounters(S);
    }
    // Opens the base class's counters to the tests, by reference, so they can be changed as well
    // as read.
    TCountersArray& Counters() { return FCounters; }

    uint32_t Flags = 0;
    WideString Name;
    bool Raw = false, Deleted = false, Unknown = false;
    TDateTime ATime = 0, CTime = 0, MTime = 0;
};

// The null check must come first: a volume without a root folder has no selected encrypted files,
// and there is nothing to pass to EncryptedSelected.
class TTestVolume : public TSR_Volume {
    QN_STATIC_CLASS(TTestVolume, TSR_Volume, 252, 0, "Test Volume")
    bool GetEncryptedFilesSelected() override { return FRootFolder != nullptr && EncryptedSelected(*FRootFolder); }
};

inline void RegisterTestNodeClasses() {
    // The generic classes are registered before the test classes are looked up.
    RegisterFileTreeClasses();
    for (const TStaticClass* c :
         {&TTestFile::StaticClass(), &TTestFolder::StaticClass(), &TTestVolume::StaticClass()}) {
        // Only a code not yet taken is registered, so several tests in one program can call this
        // without registering a class twice.
        auto it = ClassCodes().find(c->GetClassCode());
        if (it == ClassCodes().end()) RegisterStaticClass(*c);
    }
}

inline TTestFolder* AddFolder(TStaticTree& Owner, const char16_t* Name, bool Raw = false) {
    // The node is made as a child of Owner; the returned pointer is for filling it in, not for
    // deleting.
    auto* f = NewStaticChild<TTestFolder>(Owner);
    f->Name = Name;
    // Must be set before UpdatePointers below, which needs the folder's kind. Deleted and Unknown
    // are still false at that point, and a test that wants them sets them afterwards.
    f->Raw = Raw;
    // As the folder variants do once a folder under a volume knows its kind.
    if (auto* volume = dynamic_cast<TSR_Volume*>(&Owner)) volume->UpdatePointers();
    return f;
}

// The default is an ordinary live file. The marks are independent, in the order raw, deleted,
// unknown: {false, true} makes a deleted file.
struct TFileKind {
    bool Raw = false, Deleted = false, Unknown = false;
};

// Size is taken as given, with no streams behind it, and the counters of the folders above stay as
// they were.
inline TTestFile* AddFile(TStaticTree& Owner, const char16_t* Name, int64_t Size, TFileKind Kind = {}) {
    auto* f = NewStaticChild<TTestFile>(Owner);
    f->Name = Name;
    f->Size = Size;
    f->Raw = Kind.Raw;
    f->Deleted = Kind.Deleted;
    f->Unknown = Kind.Unknown;
    return f;
}

// Counts a subtree bottom-up, as the processors do after building it.
inline void CountBottomUp(TST_Folder& F) {
    // Subfolders are finished before their parent: for root/a/b the order is b, a, root. Files
    // have no counters of their own and are passed over by the cast.
    for (int32_t i = 0; i < F.GetChildrensCount(); ++i)
        if (auto* sub = dynamic_cast<TST_Folder*>(F.GetChildren(i))) CountBottomUp(*sub);
    // Must stay after the loop, or a folder would be counted from subfolders whose counters are
    // not yet up to date.
    F.UpdateSizeCounters();
}
