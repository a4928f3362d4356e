// Files with content in memory for the saver's tests, and the listing of a
// destination folder to compare with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesStreams.h"
#include "session/QnClientToSaveList.h"
#include "support/TestSupport.h"

namespace savertest {

namespace fs = std::filesystem;

// A content stream over bytes in memory.
class TBytesFileStream : public TQnFileStream {
public:
    explicit TBytesFileStream(std::vector<uint8_t> Data) : TQnFileStream(u"", 0, 0, 0), FData(std::move(Data)) {}
    int64_t Read64(void* buffer, int64_t count) override {
        count = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPos));
        std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(count));
        FPos += count;
        return count;
    }
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        int64_t base = origin == soFromBeginning ? 0
                       : origin == soFromCurrent ? FPos
                                                 : static_cast<int64_t>(FData.size());
        FPos = base + offset;
        return FPos;
    }

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
};

// A stream that delivers at most Step bytes a read, and nothing after
// Delivered bytes although it announces more.
class TStingyFileStream : public TBytesFileStream {
public:
    TStingyFileStream(std::vector<uint8_t> Data, int64_t Announced, int64_t Delivered, int64_t Step)
        : TBytesFileStream(std::move(Data)), FAnnounced(Announced), FDelivered(Delivered), FStep(Step) {}
    int64_t Read64(void* buffer, int64_t count) override {
        const int64_t pos = TBytesFileStream::Seek64(0, soFromCurrent);
        count = std::min({count, FStep, std::max<int64_t>(0, FDelivered - pos)});
        return TBytesFileStream::Read64(buffer, count);
    }
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        if (origin == soFromEnd) return TBytesFileStream::Seek64(FAnnounced + offset, soFromBeginning);
        return TBytesFileStream::Seek64(offset, origin);
    }

private:
    int64_t FAnnounced, FDelivered, FStep;
};

// A file with content; Streams names how many streams it has. Announced
// and Delivered make its stream a stingy one.
class TContentFile : public TTestFile {
public:
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t Index, TStream64*, bool, uint32_t, uint32_t,
                                                 uint32_t) override {
        if (Index > 0) return std::make_unique<TBytesFileStream>(Named);
        if (Step > 0 || Delivered >= 0 || Announced >= 0)
            return std::make_unique<TStingyFileStream>(Content, Announced >= 0 ? Announced : int64_t(Content.size()),
                                                       Delivered >= 0 ? Delivered : int64_t(Content.size()),
                                                       Step > 0 ? Step : INT64_MAX);
        auto s = std::make_unique<TBytesFileStream>(Content);
        return s;
    }
    void GetRealDataStreamName(int32_t, WideString& AName) override { AName = NamedName; }
    std::vector<uint8_t> Content, Named;
    WideString NamedName;
    int64_t Announced = -1, Delivered = -1, Step = 0;
};

inline TContentFile* AddContent(TStaticTree& Owner, const char16_t* Name, std::vector<uint8_t> Content, bool Checked) {
    auto* f = NewStaticChild<TContentFile>(Owner);
    f->Name = Name;
    f->Size = static_cast<int64_t>(Content.size());
    f->Content = std::move(Content);
    f->Selected = Checked;
    f->Streams.resize(1);
    return f;
}

// The relative paths under Root, folders with a trailing "/", and each
// file's bytes.
inline std::map<std::string, std::vector<uint8_t>> Listing(const std::string& Root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& e : fs::recursive_directory_iterator(Root)) {
        std::string rel = e.path().lexically_relative(Root).string();
        if (e.is_symlink())
            out[rel + "@"] = {};
        else if (e.is_directory())
            out[rel + "/"] = {};
        else
            out[rel] = qntest::ReadFileBytes(e.path().string());
    }
    return out;
}

// Sets the folder counters of every volume's folders from their files, as
// the processors do when they build a tree.
inline void CountCheckedFiles(TFiles& Files) {
    for (int32_t i = 0; i < Files.GetChildrensCount(); ++i) {
        auto* v = static_cast<TSR_Volume*>(Files.GetChildren(i));
        for (int32_t k = 0; k < v->GetChildrensCount(); ++k)
            if (auto* f = dynamic_cast<TST_Folder*>(v->GetChildren(k))) CountBottomUp(*f);
    }
}

struct TRun {
    int32_t Answer = 0;
    std::vector<uint8_t> Commands;
};

// Runs the command loop of a saving run, as the worker does.
inline TRun RunSaving(TFilesSaver& Saver, bool& Canceled) {
    TRun run;
    TSaveCommandRule rule;
    for (int guard = 0; guard < 100000; ++guard) {
        uint8_t c = rule.Next(Saver);
        run.Commands.push_back(c);
        run.Answer = Saver.PerformCommand(c);
        if (run.Answer != 0 || c == SAVE_COMMAND_COMPLETE || Canceled) break;
    }
    return run;
}

// fls -r -p of a DMG image's volume (at sector 64): path -> whether a
// folder, and its inode; the volume's own files are left out.
struct TFlsEntry {
    bool Folder = false;
    std::string Inode;
};
inline std::map<std::string, TFlsEntry> Fls(const std::string& Image) {
    std::map<std::string, TFlsEntry> tree;
    const std::string out = qntest::RunOrFail("fls -r -p -o 64 " + qntest::ShellQuote(Image));
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::string kind = line.substr(0, 3);
        std::string inode = line.substr(4, colon - 4);
        inode = inode.substr(inode.find_first_not_of(' '));
        const std::string path = line.substr(colon + 2);
        if (path.rfind("$", 0) == 0 || path.find("/$") != std::string::npos) continue;
        if (kind == "r/r" || kind == "d/d") tree[path] = TFlsEntry{kind == "d/d", inode};
    }
    return tree;
}

}  // namespace savertest
