/*
 * Finds icons and file type descriptions through one shared service object, built over the
 * desktop's data on first use unless another was installed before. The desktop service turns a
 * name into theme icon names, from specific to general, and copies the first visible picture into
 * the caller's TIcon. The scripted service looks the name up in a map, fills a square with the
 * colour found and records the request. Both refuse icons without SHGFI_ICON and take the size
 * from ShellIconPixels.
 */
#include "ui/ShellFileInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

#include <cstring>

namespace {

// Fills Icon with Image drawn at exactly Size x Size, alpha kept.
void ToIcon(const QImage& Image, int32_t Size, TIcon& Icon) {
    QImage picture = Image.convertToFormat(QImage::Format_ARGB32);
    // Proportions are ignored, so a 48 x 24 picture is stretched to a square. The smooth scaler
    // may return another pixel format, hence the second conversion before the raw copy.
    if (picture.width() != Size || picture.height() != Size)
        picture = picture.scaled(Size, Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32);
    Icon.Image.SetPixelFormat(pf32bit);
    Icon.Image.SetSize(Size, Size);
    for (int32_t y = 0; y < Size; ++y)
        std::memcpy(Icon.Image.ScanLine(y), picture.constScanLine(y), static_cast<size_t>(Size) * 4);
}

// A theme picture can be non-null and still fully transparent; ThemeIcon passes over such a
// picture and tries the next name.
bool HasOpaquePixel(const QImage& Image) {
    const QImage argb = Image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) > 0) return true;
    }
    return false;
}

// The freedesktop icon theme: the "icons" folders of the XDG data folders,
// Adwaita where it is installed, hicolor after it. Set once, on first use.
void UseDesktopTheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QStringList paths;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(QStringLiteral("icons"));
        if (QFileInfo(icons).isDir() && !paths.contains(icons)) paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    QString theme = QStringLiteral("hicolor");
    for (const QString& path : paths)
        if (QFileInfo::exists(QDir(path).filePath(QStringLiteral("Adwaita/index.theme")))) {
            theme = QStringLiteral("Adwaita");
            break;
        }
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

// The first of Names the theme has a picture for, drawn at Size.
bool ThemeIcon(const QStringList& Names, int32_t Size, TIcon& Icon) {
    UseDesktopTheme();
    for (const QString& name : Names) {
        if (name.isEmpty() || !QIcon::hasThemeIcon(name)) continue;
        // The ratio 1.0 asks for Size real pixels whatever the screen's scale. A smaller pixmap
        // may come back; ToIcon brings it to size.
        const QPixmap pixmap = QIcon::fromTheme(name).pixmap(QSize(Size, Size), 1.0);
        if (pixmap.isNull()) continue;
        const QImage image = pixmap.toImage();
        if (!HasOpaquePixel(image)) continue;
        ToIcon(image, Size, Icon);
        return true;
    }
    return false;
}

bool IsRoot(const std::string& Name) { return !Name.empty() && QDir(QString::fromStdString(Name)).isRoot(); }

class TDesktopFileInfo : public TShellFileInfoService {
public:
    void EnumFileTypes(const TShellFileTypeCallback& Callback) override {
        // Descriptions in their English text, whatever LANG says.
        const QLocale previous;
        QLocale::setDefault(QLocale::c());
        // The destructor puts the old default locale back even when Callback throws. Until then
        // Callback too runs under the C locale.
        struct TRestore {
            const QLocale& Locale;
            ~TRestore() { QLocale::setDefault(Locale); }
        } restore{previous};
        const QMimeDatabase database;
        // A type with the suffixes "html" and "htm" gives two calls with the same description; one
        // without suffixes gives none.
        for (const QMimeType& type : database.allMimeTypes()) {
            const std::string description = type.comment().toStdString();
            if (description.empty()) continue;
            for (const QString& suffix : type.suffixes())
                if (!suffix.isEmpty()) Callback(description, "." + suffix.toStdString());
        }
    }

    bool GetFileIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags, TIcon& Icon) override {
        if ((Flags & SHGFI_ICON) == 0) return false;
        const int32_t size = ShellIconPixels(Flags);
        const bool byAttributes = (Flags & SHGFI_USEFILEATTRIBUTES) != 0;
        const QString name = QString::fromStdString(Name);
        bool folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Here the disk decides and the attribute bit is dropped; a path that does not exist
        // counts as a file.
        if (!byAttributes) folder = QFileInfo(name).isDir();
        // Tested before the folder case, because on disk the root is a folder too.
        if (IsRoot(Name) && !(byAttributes && folder)) return ThemeIcon({QStringLiteral("drive-harddisk")}, size, Icon);
        if (folder)
            return ThemeIcon({(Flags & SHGFI_OPENICON) ? QStringLiteral("folder-open") : QStringLiteral("folder"),
                              QStringLiteral("folder")},
                             size, Icon);
        // By the name's extension only: the file itself is never opened. A
        // bare extension (".htm") names its type, as a file of that type would.
        QString file = QFileInfo(name).fileName();
        if (file.startsWith(u'.')) file.prepend(u'x');
        const QMimeDatabase database;
        const QMimeType type = database.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
        // For "a.txt" the names tried are text-plain, text-x-generic and application-x-generic, in
        // that order.
        return ThemeIcon({type.iconName(), type.genericIconName(), QStringLiteral("application-x-generic")}, size,
                         Icon);
    }

    std::string SystemDriveRoot() override { return QDir::rootPath().toStdString(); }
};

std::shared_ptr<TShellFileInfoService> GService;

}  // namespace

int32_t ShellIconPixels(uint32_t Flags) {
    // Tested first, so extra large wins over small. SHGFI_LARGEICON is zero and cannot be tested
    // for; 32 is what remains.
    if (Flags & SHGFI_EXTRALARGEICON) return 48;
    return (Flags & SHGFI_SMALLICON) ? 16 : 32;
}

TShellFileInfoService& ShellFileInfo() {
    if (!GService) GService = std::make_shared<TDesktopFileInfo>();
    return *GService;
}

// Replacing the service may drop its last owner, so a reference from ShellFileInfo must not be
// kept across this call.
void SetShellFileInfoService(std::shared_ptr<TShellFileInfoService> Service) { GService = std::move(Service); }

// ---- TScriptedShellFileInfo -------------------------------------------------

void TScriptedShellFileInfo::EnumFileTypes(const TShellFileTypeCallback& Callback) {
    ++EnumCalls;
    for (const auto& [description, extension] : Types) Callback(description, extension);
}

bool TScriptedShellFileInfo::GetFileIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags, TIcon& Icon) {
    // Recorded before any test, so refused requests are kept too.
    Requests.push_back({Name, Attributes, Flags});
    if ((Flags & SHGFI_ICON) == 0) return false;
    // As the desktop service: the root is the drive unless the attributes
    // alone are asked to say that it is a folder.
    const bool folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool drive = Name == DriveRoot && !(folder && (Flags & SHGFI_USEFILEATTRIBUTES));
    std::string key = Name;
    if (folder && !drive) key = (Flags & SHGFI_OPENICON) ? OpenFolder : ClosedFolder;
    // The whole name is the key: "a.htm" does not find an entry for ".htm".
    const auto it = Icons.find(key);
    if (it == Icons.end()) return false;
    const int32_t size = ShellIconPixels(Flags);
    Icon.Image.SetPixelFormat(pf32bit);
    Icon.Image.SetSize(size, size);
    // TColor keeps red in its lowest byte, the pixel in bits 16 to 23: pure red 0x000000FF becomes
    // the opaque pixel 0xFFFF0000.
    const uint32_t pixel = 0xFF000000u | (GetRValue(it->second) << 16) | (GetGValue(it->second) << 8) |
                           GetBValue(it->second);
    for (int32_t y = 0; y < size; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(Icon.Image.ScanLine(y));
        for (int32_t x = 0; x < size; ++x) row[x] = pixel;
    }
    return true;
}
