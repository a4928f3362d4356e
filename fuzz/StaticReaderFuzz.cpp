// Reads arbitrary bytes as a tree stream of a few registered classes, with and
// without an owner and with a cancel at a position taken from the input. A
// tree that reads must write back to a stream that reads to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "FuzzCheck.h"

namespace {

class TFuzzItem : public TStaticLeaf {
    QN_STATIC_CLASS(TFuzzItem, TStaticLeaf, 200, 2, "Fuzz Item")
    void SaveToStream(TStream& S) override {
        StreamWriteInt64(S, Size);
        StreamWriteString(S, Note);
        StreamWriteWideString(S, Name);
        StreamWriteGUID(S, Id);
        StreamWriteDouble(S, When);
        StreamWriteBoolean(S, Extra);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        Size = StreamReadInt64(S);
        Note = StreamReadString(S);
        Name = StreamReadWideString(S);
        Id = StreamReadGUID(S);
        When = StreamReadDouble(S);
        // The extra field came with version 2; older streams lack it.
        Extra = OnGetVersion(StaticClass()) >= 2 ? StreamReadBoolean(S) : false;
    }
    int64_t Size = 0;
    std::string Note;
    WideString Name;
    TGUID Id;
    double When = 0;
    bool Extra = false;
};

class TFuzzFolder : public TStaticTree {
    QN_STATIC_CLASS(TFuzzFolder, TStaticTree, 201, 0, "Fuzz Folder")
    void SaveToStream(TStream& S) override {
        TStaticTree::SaveToStream(S);
        StreamWriteWideChar(S, Name.get());
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        TStaticTree::LoadFromStream(S, OnGetVersion);
        Name = StreamReadWideChar(S);
    }
    std::unique_ptr<WideChar[]> Name;
};

class TFuzzVolume : public TStaticRoot {
    QN_STATIC_CLASS(TFuzzVolume, TStaticRoot, 202, 1, "Fuzz Volume")
    void SaveToStream(TStream& S) override {
        TStaticRoot::SaveToStream(S);
        StreamWriteInteger(S, Serial);
        StreamWriteWord(S, Kind);
        StreamWriteByte(S, Flags);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        TStaticRoot::LoadFromStream(S, OnGetVersion);
        Serial = StreamReadCardinal(S);
        Kind = StreamReadWord(S);
        Flags = StreamReadByte(S);
    }
    uint32_t Serial = 0;
    uint16_t Kind = 0;
    uint8_t Flags = 0;
};

QN_REGISTER_STATIC_CLASS(TFuzzItem);
QN_REGISTER_STATIC_CLASS(TFuzzFolder);
QN_REGISTER_STATIC_CLASS(TFuzzVolume);

std::vector<uint8_t> Write(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    return s.Bytes();
}

// What was read writes back, and that reads again to a tree that writes the
// same bytes; any exception on the way is a fault.
void CheckRewrite(TStaticTree& Tree) {
    try {
        const std::vector<uint8_t> first = Write(Tree);
        TMemoryStream64 s(first);
        std::unique_ptr<TStaticTree> again = TStaticReader(s).Read();
        FUZZ_CHECK(again != nullptr);
        FUZZ_CHECK(s.GetPosition() == static_cast<int64_t>(first.size()));
        FUZZ_CHECK(Write(*again) == first);
    } catch (const Exception& e) {
        std::fprintf(stderr, "rewrite failed: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t mode = Data[0];
    std::vector<uint8_t> bytes(Data + 1, Data + Size);
    const int32_t cancelAt = mode & 0x3F;  // 0: never
    TProgressEvent progress;
    if (cancelAt != 0) progress = [cancelAt](int32_t, int32_t Position, bool& Cancel) { Cancel = Position >= cancelAt; };

    TMemoryStream64 s(bytes);
    TStaticReader reader(s, progress);
    try {
        if (mode & 0x40) {
            TFuzzVolume owner;
            NewStaticChild<TStaticLeaf>(owner);
            TStaticTree* tree = reader.Read(owner);
            FUZZ_CHECK(tree == nullptr || tree->GetOwner() == &owner);
            FUZZ_CHECK(owner.GetChildrensCount() == 2);
        } else {
            std::unique_ptr<TStaticTree> tree = reader.Read();
            if (tree != nullptr && cancelAt == 0) {
                CheckRewrite(*tree);
                return 0;
            }
        }
    } catch (const Exception&) {
        // Refusing bad input with a message is the expected outcome.
    }
    return 0;
}
