// The device-setup functions (SetupAPI) with their records and published
// values, bound at start-up. On this platform they enumerate the disk
// interfaces of the physical drives that the device layer (Devices.h)
// presents.
#pragma once

#include <cstddef>
#include <cstdint>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
constexpr GUID GUID_DEVINTERFACE_DISK = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

constexpr uint32_t DIGCF_DEFAULT = 0x00000001;
constexpr uint32_t DIGCF_PRESENT = 0x00000002;
constexpr uint32_t DIGCF_ALLCLASSES = 0x00000004;
constexpr uint32_t DIGCF_PROFILE = 0x00000008;
constexpr uint32_t DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr uint32_t SPDRP_DEVICEDESC = 0x00000000;
constexpr uint32_t SPDRP_FRIENDLYNAME = 0x0000000C;

constexpr uint32_t SPINT_ACTIVE = 0x00000001;

struct SP_DEVINFO_DATA {
    uint32_t cbSize;
    GUID ClassGuid;
    uint32_t DevInst;
    uintptr_t Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
    uint32_t cbSize;
    GUID InterfaceClassGuid;
    uint32_t Flags;
    uintptr_t Reserved;
};

// cbSize is the fixed part's size as the 32-bit headers give it, 5; the
// size of this declaration is accepted as well.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    uint32_t cbSize;
    char DevicePath[1];
};

struct TDevInfoSet;
// A device information set; nil when it could not be made.
using HDEVINFO = TDevInfoSet*;

using TSetupDiGetClassDevs = HDEVINFO (*)(const GUID* ClassGuid, const char* Enumerator, void* hwndParent,
                                          uint32_t Flags);
using TSetupDiDestroyDeviceInfoList = bool (*)(HDEVINFO DeviceInfoSet);
using TSetupDiEnumDeviceInfo = bool (*)(HDEVINFO DeviceInfoSet, uint32_t MemberIndex, SP_DEVINFO_DATA* DeviceInfoData);
using TSetupDiEnumDeviceInterfaces = bool (*)(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData,
                                              const GUID* InterfaceClassGuid, uint32_t MemberIndex,
                                              SP_DEVICE_INTERFACE_DATA* DeviceInterfaceData);
using TSetupDiGetDeviceInterfaceDetail = bool (*)(HDEVINFO DeviceInfoSet, SP_DEVICE_INTERFACE_DATA* DeviceInterfaceData,
                                                  SP_DEVICE_INTERFACE_DETAIL_DATA_A* DeviceInterfaceDetailData,
                                                  uint32_t DeviceInterfaceDetailDataSize, uint32_t* RequiredSize,
                                                  SP_DEVINFO_DATA* DeviceInfoData);
using TSetupDiGetDeviceRegistryProperty = bool (*)(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData,
                                                   uint32_t Property, uint32_t* PropertyRegDataType,
                                                   uint8_t* PropertyBuffer, uint32_t PropertyBufferSize,
                                                   uint32_t* RequiredSize);
using TSetupDiGetDeviceInterfaceAlias = bool (*)(HDEVINFO DeviceInfoSet, SP_DEVICE_INTERFACE_DATA* DeviceInterfaceData,
                                                 const GUID* AliasInterfaceClassGuid,
                                                 SP_DEVICE_INTERFACE_DATA* AliasDeviceInterfaceData);

extern bool SetupApiInitialized;
extern TSetupDiGetClassDevs SetupDiGetClassDevs;
extern TSetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList;
extern TSetupDiEnumDeviceInfo SetupDiEnumDeviceInfo;
extern TSetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces;
extern TSetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetail;
extern TSetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryProperty;
extern TSetupDiGetDeviceInterfaceAlias SetupDiGetDeviceInterfaceAlias;

// Binds the seven functions and answers SetupApiInitialized. Already done
// when the program starts; calling it again does no harm.
bool InitializeSetupApi();
