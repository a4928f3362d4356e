// Plain sector dumps read as disk images: the main-file name
// "virtual.disk.images.raw\<path>" names the dump.
#pragma once

#include "engine/images/QnDiskImages.h"

class TRawDiskImageReader : public TAbstractDiskImageReader {
public:
    // Opens Files[0]; raises EFOpenError when it cannot be opened.
    TRawDiskImageReader(const std::vector<std::string>& Files, bool IgnoreIntegrityErrors);
    bool ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) override;

    static const TDiskImageReaderClass& ClassRef();
    static std::string ReaderClassId() { return "raw"; }
    static bool ReadFilesList(const std::string& MainFile, std::vector<std::string>& List);

private:
    std::unique_ptr<TFileStream64> FStream;
};
