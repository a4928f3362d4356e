// Shell file information: the file types the desktop knows (a description
// for each extension) and the icon it shows for a file name, a folder or
// the system drive. One service serves the whole layer; the real one reads
// the shared MIME database and the freedesktop icon theme, tests put a
// scripted one in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/Graphics.h"

// Flags of GetShellFileIcon. SHGFI_LARGEICON (32 pixels) is the default
// size; SHGFI_EXTRALARGEICON asks for 48 pixels. SHGFI_USEFILEATTRIBUTES
// answers from the name and the attributes alone: nothing is read from disk.
constexpr uint32_t SHGFI_LARGEICON = 0x00000000;
constexpr uint32_t SHGFI_SMALLICON = 0x00000001;
constexpr uint32_t SHGFI_OPENICON = 0x00000002;
constexpr uint32_t SHGFI_USEFILEATTRIBUTES = 0x00000010;
constexpr uint32_t SHGFI_ICON = 0x00000100;
constexpr uint32_t SHGFI_EXTRALARGEICON = 0x00800000;

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080;

// The icon size in pixels that the size flags ask for (16, 32 or 48).
int32_t ShellIconPixels(uint32_t Flags);

using TShellFileTypeCallback = std::function<void(const std::string& Description, const std::string& Extension)>;

class TShellFileInfoService {
public:
    virtual ~TShellFileInfoService() = default;
    // Calls Callback once for every (description, extension) pair known; the
    // extension has its leading dot and the spelling it was registered with.
    virtual void EnumFileTypes(const TShellFileTypeCallback& Callback) = 0;
    // The icon for Name: a drive root gives the drive, a folder (by its
    // attributes, or on disk without SHGFI_USEFILEATTRIBUTES) the folder
    // (open with SHGFI_OPENICON), anything else the icon of the type its
    // extension names. The picture is pf32bit with alpha, exactly the size
    // the flags ask for. False when SHGFI_ICON is not asked for or no icon
    // exists.
    virtual bool GetFileIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags, TIcon& Icon) = 0;
    // The root of the drive that holds the system ("/").
    virtual std::string SystemDriveRoot() = 0;
};

// The service in use; null puts back the one over the desktop's data.
TShellFileInfoService& ShellFileInfo();
void SetShellFileInfoService(std::shared_ptr<TShellFileInfoService> Service);

inline void EnumShellFileTypes(const TShellFileTypeCallback& Callback) { ShellFileInfo().EnumFileTypes(Callback); }
inline bool GetShellFileIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags, TIcon& Icon) {
    return ShellFileInfo().GetFileIcon(Name, Attributes, Flags, Icon);
}
inline std::string ShellSystemDriveRoot() { return ShellFileInfo().SystemDriveRoot(); }

// A fixed list of pairs and icons of one colour: Icons maps a name as asked
// (an extension such as ".htm", the drive root, or the folder names below)
// to the colour of its square icon; a name missing there has no icon. Every
// icon request is kept.
class TScriptedShellFileInfo : public TShellFileInfoService {
public:
    struct TRequest {
        std::string Name;
        uint32_t Attributes = 0;
        uint32_t Flags = 0;
    };
    // Names under which folders are looked up in Icons.
    static constexpr const char* ClosedFolder = "<folder>";
    static constexpr const char* OpenFolder = "<folder-open>";

    void EnumFileTypes(const TShellFileTypeCallback& Callback) override;
    bool GetFileIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags, TIcon& Icon) override;
    std::string SystemDriveRoot() override { return DriveRoot; }

    std::vector<std::pair<std::string, std::string>> Types;  // (description, extension)
    std::map<std::string, TColor> Icons;
    std::vector<TRequest> Requests;
    std::string DriveRoot = "/";
    int32_t EnumCalls = 0;
};
