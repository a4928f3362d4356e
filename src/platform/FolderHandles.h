// Work inside one folder through an open descriptor of it: every name is a
// single component of that folder, and no symbolic link is ever followed,
// so that names taken from a disk can neither leave the folder nor write
// through a link someone planted there. The process's current directory is
// never used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Types.h"

class TFolderHandle {
public:
    // The folder at Path (followed as the user typed it); nullptr when it
    // cannot be opened as a folder.
    static std::unique_ptr<TFolderHandle> Open(const std::string& Path);
    ~TFolderHandle();
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;

    enum class TKind { None, File, Folder, Other };
    // What the name is in this folder, without following a link (a link is
    // Other); Size is a file's size, else 0.
    TKind Kind(const std::string& Name, int64_t* Size = nullptr) const;
    // Creates the sub-folder; false when it cannot (errno tells).
    bool CreateFolder(const std::string& Name);
    // The sub-folder, never through a link; nullptr when it is none.
    std::unique_ptr<TFolderHandle> OpenFolder(const std::string& Name) const;
    // Removes the sub-folder when it is empty; false otherwise.
    bool RemoveEmptyFolder(const std::string& Name);
    // Removes what the name is unless it is a folder (a file, a link).
    bool RemoveItem(const std::string& Name);
    // Creates the file for writing, replacing a file or link of that name
    // (a link is removed, never written through). An invalid handle on
    // failure.
    THandle CreateFile(const std::string& Name);

private:
    explicit TFolderHandle(int Fd) : FFd(Fd) {}
    int FFd;
};
