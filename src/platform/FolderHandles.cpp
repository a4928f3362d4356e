/*
 * Carries out file and folder work relative to one open directory descriptor, through the system's
 * "at" calls. Open makes the first object from a path and OpenFolder makes deeper ones; each
 * object owns its descriptor and closes it when destroyed. Kind classifies a name, and RemoveItem
 * and CreateFile ask it first to decide whether to refuse, unlink or open.
 */
#include "platform/FolderHandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::unique_ptr<TFolderHandle> TFolderHandle::Open(const std::string& Path) {
    int fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TFolderHandle>(new TFolderHandle(fd));
}

TFolderHandle::~TFolderHandle() { close(FFd); }

TFolderHandle::TKind TFolderHandle::Kind(const std::string& Name, int64_t* Size) const {
    // Zeroed before the lookup, so a missing name, a folder or a link leaves 0 and not the
    // caller's old value.
    if (Size) *Size = 0;
    struct stat st;
    if (fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TKind::None;
    if (S_ISDIR(st.st_mode)) return TKind::Folder;
    if (S_ISREG(st.st_mode)) {
        if (Size) *Size = st.st_size;
        return TKind::File;
    }
    return TKind::Other;
}

bool TFolderHandle::CreateFolder(const std::string& Name) { return mkdirat(FFd, Name.c_str(), 0777) == 0; }

std::unique_ptr<TFolderHandle> TFolderHandle::OpenFolder(const std::string& Name) const {
    // O_NOFOLLOW makes a link fail here even when it points to a folder. The new descriptor is
    // independent, so parent and child may be destroyed in either order.
    int fd = openat(FFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TFolderHandle>(new TFolderHandle(fd));
}

bool TFolderHandle::RemoveEmptyFolder(const std::string& Name) {
    return unlinkat(FFd, Name.c_str(), AT_REMOVEDIR) == 0;
}

bool TFolderHandle::RemoveItem(const std::string& Name) {
    if (Kind(Name) == TKind::Folder) return false;
    return unlinkat(FFd, Name.c_str(), 0) == 0;
}

THandle TFolderHandle::CreateFile(const std::string& Name) {
    // With O_NOFOLLOW a link in the last place fails with ELOOP, which the retry below depends on.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    // A link, a device or a pipe of that name is replaced by a plain file.
    TKind kind = Kind(Name);
    if (kind == TKind::Other && unlinkat(FFd, Name.c_str(), 0) != 0) return INVALID_HANDLE_VALUE;
    if (kind == TKind::File) {
        // A read-only file can be replaced.
        struct stat st;
        if (fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !(st.st_mode & S_IWUSR))
            fchmodat(FFd, Name.c_str(), st.st_mode | S_IWUSR, 0);
    }
    int fd = openat(FFd, Name.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP && unlinkat(FFd, Name.c_str(), 0) == 0)  // a link that came meanwhile
        fd = openat(FFd, Name.c_str(), flags, 0666);
    return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}
