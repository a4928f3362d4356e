/*
 * Answers device-setup queries from a snapshot of the physical drives, so callers can enumerate
 * disks through function pointers shaped like SetupAPI. A caller gets a set first, then enumerates
 * devices or interfaces by index until ERROR_NO_MORE_ITEMS, asks for paths or names, and finally
 * destroys the set. The records handed out carry a member's index in Reserved, and the detail and
 * property calls use it to find that member again. Results travel as a bool or null handle plus
 * SetLastError, which is set to 0 on success except when a set is destroyed.
 */
#include "platform/SetupApi.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/Devices.h"
#include "platform/Files.h"

// The device-setup functions over the physical drives of the device layer:
// one device and one disk interface per drive, in drive-number order.

struct TDevInfoSet {
    struct TMember {
        std::string DevicePath;    // "\\.\PhysicalDriveN"
        std::string FriendlyName;  // as the device list shows it
    };
    // A member's position is its identity: the index goes out in Reserved and comes back in later
    // calls, so the order must not change while the set lives.
    std::vector<TMember> Members;
};

namespace {

constexpr uint32_t kDetailFixedSize = 5;  // cbSize of the detail record in the 32-bit headers
constexpr uint32_t kRegSz = 1;

// Flags other than DIGCF_DEVICEINTERFACE are not looked at. Failure is a null handle, and a set
// without drives is still a success. The caller owns the result and must pass it to
// StandInDestroyDeviceInfoList.
HDEVINFO StandInGetClassDevs(const GUID* ClassGuid, const char* /*Enumerator*/, void* /*hwndParent*/, uint32_t Flags) {
    if (!ClassGuid || !(Flags & DIGCF_DEVICEINTERFACE) || !(*ClassGuid == GUID_DEVINTERFACE_DISK)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* set = new TDevInfoSet;
    for (const auto& d : GetPhysicalDrives())
        set->Members.push_back({d.DevicePath, d.FriendlyName.empty() ? d.Model : d.FriendlyName});
    SetLastError(0);
    return set;
}

bool StandInDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (!DeviceInfoSet) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete DeviceInfoSet;
    return true;
}

bool StandInEnumDeviceInfo(HDEVINFO DeviceInfoSet, uint32_t MemberIndex, SP_DEVINFO_DATA* DeviceInfoData) {
    if (!DeviceInfoSet || !DeviceInfoData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (MemberIndex >= DeviceInfoSet->Members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    DeviceInfoData->ClassGuid = GUID_DEVINTERFACE_DISK;
    // DevInst counts from one while Reserved keeps the zero-based index: member 2 gets DevInst 3
    // and Reserved 2.
    DeviceInfoData->DevInst = MemberIndex + 1;
    DeviceInfoData->Reserved = MemberIndex;
    SetLastError(0);
    return true;
}

bool StandInEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* /*DeviceInfoData*/,
                                 const GUID* InterfaceClassGuid, uint32_t MemberIndex,
                                 SP_DEVICE_INTERFACE_DATA* DeviceInterfaceData) {
    if (!DeviceInfoSet || !DeviceInterfaceData || !InterfaceClassGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Another interface class looks like an empty enumeration rather than an error, so a caller's
    // loop simply ends.
    if (!(*InterfaceClassGuid == GUID_DEVINTERFACE_DISK) || MemberIndex >= DeviceInfoSet->Members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    DeviceInterfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_DISK;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = MemberIndex;
    SetLastError(0);
    return true;
}

bool StandInGetDeviceInterfaceDetail(HDEVINFO DeviceInfoSet, SP_DEVICE_INTERFACE_DATA* DeviceInterfaceData,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA_A* DeviceInterfaceDetailData,
                                     uint32_t DeviceInterfaceDetailDataSize, uint32_t* RequiredSize,
                                     SP_DEVINFO_DATA* DeviceInfoData) {
    if (!DeviceInfoSet || !DeviceInterfaceData || DeviceInterfaceData->Reserved >= DeviceInfoSet->Members.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const size_t index = DeviceInterfaceData->Reserved;
    const std::string& path = DeviceInfoSet->Members[index].DevicePath;
    // The fixed part up to DevicePath, the path and its terminating zero. For "\\.\PhysicalDrive0"
    // that is 4 + 18 + 1 = 23 bytes.
    const uint32_t needed = static_cast<uint32_t>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    // Stored before the buffer checks, so that a call which fails for lack of room still tells the
    // caller how much to allocate.
    if (RequiredSize) *RequiredSize = needed;
    if (!DeviceInterfaceDetailData) {
        // No buffer with size 0 is the usual size query and ends in ERROR_INSUFFICIENT_BUFFER; no
        // buffer with a nonzero size is a contradiction.
        SetLastError(DeviceInterfaceDetailDataSize ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // cbSize states the size of the fixed record, not of the allocated buffer; putting the 23 from
    // the example above here would be refused.
    if (DeviceInterfaceDetailData->cbSize != kDetailFixedSize &&
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    if (DeviceInterfaceDetailDataSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // The copy runs past the one-element array into the caller's larger allocation, which the size
    // check above requires to be claimed. cbSize is left as it was.
    std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
    // Filling the optional device record lets the caller go straight to
    // StandInGetDeviceRegistryProperty without enumerating devices.
    if (DeviceInfoData) {
        DeviceInfoData->ClassGuid = GUID_DEVINTERFACE_DISK;
        DeviceInfoData->DevInst = static_cast<uint32_t>(index + 1);
        DeviceInfoData->Reserved = index;
    }
    SetLastError(0);
    return true;
}

bool StandInGetDeviceRegistryProperty(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, uint32_t Property,
                                      uint32_t* PropertyRegDataType, uint8_t* PropertyBuffer,
                                      uint32_t PropertyBufferSize, uint32_t* RequiredSize) {
    if (!DeviceInfoSet || !DeviceInfoData || DeviceInfoData->Reserved >= DeviceInfoSet->Members.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Both properties give the same text, the member's FriendlyName.
    if (Property != SPDRP_FRIENDLYNAME && Property != SPDRP_DEVICEDESC) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const std::string& name = DeviceInfoSet->Members[DeviceInfoData->Reserved].FriendlyName;
    // Empty only when the drive had neither a friendly name nor a model, since the set falls back
    // to the model.
    if (name.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const uint32_t needed = static_cast<uint32_t>(name.size() + 1);
    if (RequiredSize) *RequiredSize = needed;
    if (PropertyRegDataType) *PropertyRegDataType = kRegSz;
    // Type and size are already stored here, so a call with a null buffer serves as the size
    // query.
    if (!PropertyBuffer || PropertyBufferSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(PropertyBuffer, name.c_str(), needed);
    SetLastError(0);
    return true;
}

bool StandInGetDeviceInterfaceAlias(HDEVINFO /*DeviceInfoSet*/, SP_DEVICE_INTERFACE_DATA* /*DeviceInterfaceData*/,
                                    const GUID* /*AliasInterfaceClassGuid*/,
                                    SP_DEVICE_INTERFACE_DATA* /*AliasDeviceInterfaceData*/) {
    SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
    return false;
}

}  // namespace

// These null values are constant initialisation, which comes before any dynamic initialisation, so
// they cannot overwrite the binding made at start-up below. Start-up code in another source file
// may still run before that binding and find null pointers, unless it calls InitializeSetupApi
// itself.
bool SetupApiInitialized = false;
TSetupDiGetClassDevs SetupDiGetClassDevs = nullptr;
TSetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList = nullptr;
TSetupDiEnumDeviceInfo SetupDiEnumDeviceInfo = nullptr;
TSetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces = nullptr;
TSetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetail = nullptr;
TSetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryProperty = nullptr;
TSetupDiGetDeviceInterfaceAlias SetupDiGetDeviceInterfaceAlias = nullptr;

bool InitializeSetupApi() {
    SetupDiGetClassDevs = StandInGetClassDevs;
    SetupDiDestroyDeviceInfoList = StandInDestroyDeviceInfoList;
    SetupDiEnumDeviceInfo = StandInEnumDeviceInfo;
    SetupDiEnumDeviceInterfaces = StandInEnumDeviceInterfaces;
    SetupDiGetDeviceInterfaceDetail = StandInGetDeviceInterfaceDetail;
    SetupDiGetDeviceRegistryProperty = StandInGetDeviceRegistryProperty;
    SetupDiGetDeviceInterfaceAlias = StandInGetDeviceInterfaceAlias;
    SetupApiInitialized = true;
    return SetupApiInitialized;
}

namespace {
// Bound at start-up, as the unit's initialisation does.
const bool gSetupApiBound = InitializeSetupApi();
}  // namespace
