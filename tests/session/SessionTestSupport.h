// Engines for the session-file tests and benchmark: one whose files root
// holds a FAT volume of many folders and files with names that do not repeat.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/QnEngine.h"
#include "engine/files/QnFilesFSNodes.h"

namespace sessiontest {

// Adds the FAT volume to the files root of E.
inline void AddFilesVolume(TEngine& E, int32_t Folders, int32_t FilesPerFolder) {
    auto* volume = NewStaticChild<TSR_FATVolume>(*E.GetFiles());
    auto* root = NewStaticChild<TST_FATFolder>(*volume);
    root->SetName(u"Root");
    volume->UpdatePointers();
    uint32_t x = 12345;
    char name[32];
    for (int32_t f = 0; f < Folders; ++f) {
        auto* folder = NewStaticChild<TST_FATFolder>(*root);
        std::snprintf(name, sizeof name, "DCIM%04d", int(f));
        folder->SetName(std::u16string(name, name + std::char_traits<char>::length(name)));
        for (int32_t i = 0; i < FilesPerFolder; ++i) {
            x = x * 1103515245u + 12345u;
            std::snprintf(name, sizeof name, "IMG_%08X.JPG", unsigned(x));
            NewStaticChild<TSL_FATFile>(*folder)->SetName(
                std::u16string(name, name + std::char_traits<char>::length(name)));
        }
    }
}

inline std::unique_ptr<TEngine> EngineWithFiles(int32_t Folders, int32_t FilesPerFolder) {
    auto e = NewStatic<TEngine>();
    AddFilesVolume(*e, Folders, FilesPerFolder);
    return e;
}

}  // namespace sessiontest
