// Files put on a FAT volume by mkfs.fat and mcopy, the volume presented as
// drive 0 by a device map, and each file's data stream opened as the files
// page opens it: the disk stream of the device under the file's stream.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/FatProcessorFixture.h"
#include "engine/images/ImagesTestSupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

class TFatVolumeFiles {
public:
    // Names: files of Dir, copied to the volume's root folder.
    TFatVolumeFiles(const qntest::TempDir& Dir, const std::vector<std::string>& Names) {
        InitializeEngineClasses();
        const std::string image = Dir.File("vol.img");
        qntest::RunOrFail("mkfs.fat -C -n VIEWER " + qntest::ShellQuote(image) + " 2048 >/dev/null");
        for (const std::string& name : Names)
            qntest::RunOrFail("mcopy -i " + qntest::ShellQuote(image) + " " + qntest::ShellQuote(Dir.File(name)) +
                              " ::" + name);
        FMap = std::make_unique<imagestest::DeviceMap>(Dir, "drive 0 vol.img model=\"Viewer Disk\" serial=V1\n");
        FDrives = NewStatic<TDrives>();
        FDrives->EnumDrives();
        const std::vector<uint8_t> disk = qntest::ReadFileBytes(image);
        FScan = fatproc::Scan(disk);
        FBuilt = fatproc::Build(disk, *FScan, {fatproc::CandidateFromBoot(disk, 0, 1)});
        if (FDrives->GetCount() > 0 && FBuilt.Volumes.size() == 1) FRoot = FBuilt.Volumes[0]->GetRootFolder();
    }
    // Whether the drive and the volume's root folder were found.
    bool Ready() const { return FRoot != nullptr; }
    // The data stream of the root folder's file Name (as the tree names
    // it), at position 0; null when there is none.
    std::unique_ptr<TStream64> Open(const std::string& Name) {
        if (!FRoot) return nullptr;
        for (int32_t i = 0; i < FRoot->GetChildrensCount(); ++i) {
            auto* file = dynamic_cast<TSL_File*>(FRoot->GetChildren(i));
            if (!file || !SameText(fatproc::Name(file), Name)) continue;
            auto stream = file->GetDataStream(0, new TDiskStream(FDrives.get(), 0), true, 0, 0, 512);
            if (stream) stream->Seek64(0, soFromBeginning);
            return stream;
        }
        return nullptr;
    }

private:
    std::unique_ptr<imagestest::DeviceMap> FMap;
    decltype(NewStatic<TDrives>()) FDrives;
    std::unique_ptr<TScanResult> FScan;
    fatproc::TBuilt FBuilt;
    TST_Folder* FRoot = nullptr;
};
