// The drive-tree nodes: their stored forms, child getters, the lifecycle of
// TDrives, and their registration in the class registry.
#include <string>

#include "engine/drives/QnDrivesInterface.h"

namespace {

// The children of Tree of class T, counted or indexed skipping the others.
template <class T>
int32_t CountOf(const TStaticTree& Tree) {
    // Visits every child, so the cost grows with the whole child list and not with the number of
    // matches.
    int32_t n = 0;
    for (int32_t i = 0; i < Tree.GetChildrensCount(); ++i) {
        if (dynamic_cast<T*>(Tree.GetChildren(i)) != nullptr) ++n;
    }
    return n;
}

// Index counts matching children only, so it is not a position in the tree: with children volume,
// other, volume, index 1 gives the third child. A negative index or one past the last match gives
// null. Each call walks from the start again.
template <class T>
T* NthOf(const TStaticTree& Tree, int32_t Index) {
    if (Index < 0) return nullptr;
    for (int32_t i = 0; i < Tree.GetChildrensCount(); ++i) {
        auto* child = dynamic_cast<T*>(Tree.GetChildren(i));
        // The decrement sits behind the null test, so children of other classes do not use up the
        // index.
        if (child != nullptr && Index-- == 0) return child;
    }
    return nullptr;
}

// Child Index when it is of class T (a plain container holds one kind).
template <class T>
T* ChildAs(const TStaticTree& Tree, int32_t Index) {
    // Index is the raw child position here, unlike in NthOf, and a child of another class gives
    // null. Callers that loop over the children therefore test the result.
    return dynamic_cast<T*>(Tree.GetChildren(Index));
}

// Shared by TSL_SimpleVolume and TST_PhysicalDrive. The order of the six values is the stored form
// and must stay the same as in ReadAdapter, or both classes misread everything that follows.
void WriteAdapter(TStream& S, bool InfoOk, uint32_t MaxTransfer, uint32_t Alignment, bool UsesPio, uint8_t BusType,
                  bool Removable) {
    StreamWriteBoolean(S, InfoOk);
    StreamWriteInteger(S, MaxTransfer);
    StreamWriteInteger(S, Alignment);
    StreamWriteBoolean(S, UsesPio);
    StreamWriteByte(S, BusType);
    StreamWriteBoolean(S, Removable);
}

// The fields are passed by reference and all six are overwritten, so callers run it only when the
// stored version has the block and set defaults beforehand.
void ReadAdapter(TStream& S, bool& InfoOk, uint32_t& MaxTransfer, uint32_t& Alignment, bool& UsesPio,
                 uint8_t& BusType, bool& Removable) {
    InfoOk = StreamReadBoolean(S);
    MaxTransfer = StreamReadCardinal(S);
    Alignment = StreamReadCardinal(S);
    UsesPio = StreamReadBoolean(S);
    BusType = StreamReadByte(S);
    Removable = StreamReadBoolean(S);
}

// Every line gets a line break, the last one included, so an empty list becomes an empty string
// and a list holding one empty line becomes a single break.
std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines) text += line + "\r\n";
    return text;
}

// Undoes JoinLines. The final break ends the last line and does not start another: "a\r\nb\r\n"
// gives a and b. Empty lines in the middle are kept, and empty text gives an empty list.
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < Text.size()) {
        const size_t end = Text.find("\r\n", start);
        // Text that does not end in a break still yields its last line.
        if (end == std::string::npos) {
            lines.push_back(Text.substr(start));
            break;
        }
        lines.push_back(Text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

// ---- TSL_LDMPartition ----

void TSL_LDMPartition::SaveToStream(TStream& S) {
    // The inherited part goes first, as LoadFromStream expects. The stream carries no field names,
    // so the order and width of these writes are the format, and any change here needs the same
    // change in the loader.
    inherited::SaveToStream(S);
    StreamWriteInt64(S, Data.ObjectId);
    StreamWriteString(S, Data.Name);
    StreamWriteInt64(S, Data.Start);
    StreamWriteInt64(S, Data.VolumeOffset);
    StreamWriteInt64(S, Data.Size);
    StreamWriteInt64(S, Data.ParentId);
    StreamWriteInt64(S, Data.DiskId);
    StreamWriteInt64(S, Data.ComponentIndex);
    StreamWriteInt64(S, Disk.ObjectId);
    StreamWriteString(S, Disk.Name);
    StreamWriteGUID(S, Disk.DiskGUID);
    StreamWriteString(S, Disk.AlternateName);
    StreamWriteBoolean(S, Good);
    StreamWriteInteger(S, DiskNo);
    StreamWriteBoolean(S, DiskAssigned);
    StreamWriteBoolean(S, UserLink);
    StreamWriteItemId(S, DiskItemId);
    StreamWriteInt64(S, DiskLogicalStart);
}

void TSL_LDMPartition::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    // The version is asked for this class by name, not for the object's own class, so each level
    // of the hierarchy can change its stored form independently.
    const uint16_t version = OnGetVersion(StaticClass());
    Data.ObjectId = StreamReadInt64(S);
    Data.Name = StreamReadString(S);
    Data.Start = StreamReadInt64(S);
    Data.VolumeOffset = StreamReadInt64(S);
    Data.Size = StreamReadInt64(S);
    Data.ParentId = StreamReadInt64(S);
    Data.DiskId = StreamReadInt64(S);
    Data.ComponentIndex = StreamReadInt64(S);
    Disk.ObjectId = StreamReadInt64(S);
    Disk.Name = StreamReadString(S);
    Disk.DiskGUID = StreamReadGUID(S);
    Disk.AlternateName = StreamReadString(S);
    Good = StreamReadBoolean(S);
    DiskNo = StreamReadInteger(S);
    DiskAssigned = StreamReadBoolean(S);
    UserLink = StreamReadBoolean(S);
    DiskItemId = StreamReadItemId(S);
    // Streams of version 0 end before this field. Reading it anyway would eat the bytes of
    // whatever comes next, so the value 63 is filled in instead.
    DiskLogicalStart = version >= 1 ? StreamReadInt64(S) : 63;
}

// ---- TST_LDMComponent ----

void TST_LDMComponent::Create(TStaticTree* AOwner) {
    // The inherited Create runs first and the two values are set after it. They equal those
    // LoadFromStream gives to version 0 streams, so a new node and an old stored one start alike.
    inherited::Create(AOwner);
    ParityDelay = 1;
    Raid4ParityPartition = -1;
}

void TST_LDMComponent::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteInt64(S, Data.ObjectId);
    StreamWriteString(S, Data.Name);
    StreamWriteString(S, Data.VolumeState);
    StreamWriteByte(S, Data.ComponentType);
    StreamWriteInteger(S, Data.ChildrenCount);
    StreamWriteInt64(S, Data.ParentId);
    StreamWriteInt64(S, Data.StripeSize);
    StreamWriteInt64(S, Data.NumberOfColumns);
    StreamWriteBoolean(S, Good);
    StreamWriteInteger(S, ParityDelay);
    StreamWriteInteger(S, Raid4ParityPartition);
}

void TST_LDMComponent::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    Data.ObjectId = StreamReadInt64(S);
    Data.Name = StreamReadString(S);
    Data.VolumeState = StreamReadString(S);
    Data.ComponentType = StreamReadByte(S);
    Data.ChildrenCount = StreamReadInteger(S);
    Data.ParentId = StreamReadInt64(S);
    Data.StripeSize = StreamReadInt64(S);
    Data.NumberOfColumns = StreamReadInt64(S);
    Good = StreamReadBoolean(S);
    // Both fields came in together with version 1, so they are read as a pair or not at all.
    if (version >= 1) {
        ParityDelay = StreamReadCardinal(S);
        Raid4ParityPartition = StreamReadInteger(S);
    } else {
        // Set explicitly, because the node may hold other values from before the load.
        ParityDelay = 1;
        Raid4ParityPartition = -1;
    }
}

// Index is the child position; null comes back if that child is not a partition.
TSL_LDMPartition* TST_LDMComponent::GetPartitions(int32_t Index) const { return ChildAs<TSL_LDMPartition>(*this, Index); }

// ---- TST_LDMVolume ----

void TST_LDMVolume::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteString(S, GUIDName);
    StreamWriteString(S, LogicalName);
    StreamWriteString(S, Sys);
    StreamWriteString(S, VolLabel);
    StreamWriteBoolean(S, LogicalFound);
    StreamWriteInt64(S, Data.ObjectId);
    StreamWriteString(S, Data.Name);
    StreamWriteString(S, Data.VolumeType);
    StreamWriteString(S, Data.VolumeState);
    StreamWriteByte(S, Data.VolumeTypeByte);
    StreamWriteByte(S, Data.VolumeNumber);
    StreamWriteByte(S, Data.VolumeFlags);
    StreamWriteInteger(S, Data.ChildrenCount);
    StreamWriteInt64(S, Data.Size);
    StreamWriteByte(S, Data.PartitionType);
    StreamWriteGUID(S, Data.VolumeGUID);
    StreamWriteInt64(S, Data.ExSize);
    StreamWriteString(S, Data.DriveHint);
    StreamWriteBoolean(S, Good);
    StreamWriteBoolean(S, AllDisksFound);
    StreamWriteInteger(S, InternalIndex);
    // The loader reads this block from version 1 on and the two sector sizes after it from version
    // 2 on. New fields therefore belong at the end, behind a higher version.
    StreamWriteDynamicInfo(S, ldmDynInfo);
    StreamWriteInteger(S, SectorSize);
    StreamWriteInteger(S, DeviceSectorSize);
}

void TST_LDMVolume::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    GUIDName = StreamReadString(S);
    LogicalName = StreamReadString(S);
    Sys = StreamReadString(S);
    VolLabel = StreamReadString(S);
    LogicalFound = StreamReadBoolean(S);
    Data.ObjectId = StreamReadInt64(S);
    Data.Name = StreamReadString(S);
    Data.VolumeType = StreamReadString(S);
    Data.VolumeState = StreamReadString(S);
    Data.VolumeTypeByte = StreamReadByte(S);
    Data.VolumeNumber = StreamReadByte(S);
    Data.VolumeFlags = StreamReadByte(S);
    Data.ChildrenCount = StreamReadInteger(S);
    Data.Size = StreamReadInt64(S);
    Data.PartitionType = StreamReadByte(S);
    Data.VolumeGUID = StreamReadGUID(S);
    Data.ExSize = StreamReadInt64(S);
    Data.DriveHint = StreamReadString(S);
    Good = StreamReadBoolean(S);
    AllDisksFound = StreamReadBoolean(S);
    InternalIndex = StreamReadInteger(S);
    // Emptied before the version test, so a version 0 stream leaves no dynamic info from an
    // earlier state of the node.
    ldmDynInfo = TDynamicInfo();
    if (version >= 1) StreamReadDynamicInfo(S, ldmDynInfo);
    // Older streams lack both sizes and get 512. When they are present, this one must be read
    // before DeviceSectorSize, in the order they were written.
    SectorSize = version >= 2 ? StreamReadInteger(S) : 512;
    DeviceSectorSize = version >= 2 ? StreamReadInteger(S) : 512;
}

// Counts by class, so children of other kinds do not disturb component numbering; GetComponents
// uses the same numbering, and indexes from 0 to the count minus 1 are valid for it.
int32_t TST_LDMVolume::GetComponentsCount() const { return CountOf<TST_LDMComponent>(*this); }
TST_LDMComponent* TST_LDMVolume::GetComponents(int32_t Index) const { return NthOf<TST_LDMComponent>(*this, Index); }

// Stops at the first assigned partition. A volume without components, or whose components have no
// partitions, gives false.
bool TST_LDMVolume::GetAtLeastOneDiskAssigned() const {
    for (int32_t c = 0; c < GetComponentsCount(); ++c) {
        // Not tested for null, because c stays below the count that uses the same class filter as
        // GetComponents.
        const TST_LDMComponent* component = GetComponents(c);
        for (int32_t p = 0; p < component->GetPartitionsCount(); ++p) {
            const TSL_LDMPartition* partition = component->GetPartitions(p);
            // The null test is needed here, as GetPartitions returns null for a child of another
            // class.
            if (partition != nullptr && partition->DiskAssigned) return true;
        }
    }
    return false;
}

// ---- TST_LDMGroup ----

void TST_LDMGroup::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteGUID(S, GroupId);
    StreamWriteString(S, GroupName);
}

// No version is consulted, since the two fields have had one stored form. A further field would
// need the version test used by the other nodes.
void TST_LDMGroup::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    GroupId = StreamReadGUID(S);
    GroupName = StreamReadString(S);
}

TST_LDMVolume* TST_LDMGroup::GetVolume(int32_t Index) const { return ChildAs<TST_LDMVolume>(*this, Index); }

// ---- TSL_NT4FTMember ----

void TSL_NT4FTMember::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteInteger(S, State);
    StreamWriteInteger(S, MemberIndex);
    StreamWriteInt64(S, Partition.Start);
    StreamWriteInt64(S, Partition.Size);
    StreamWriteInteger(S, Partition.DiskNo);
    StreamWriteInteger(S, Partition.DiskSign);
    StreamWriteBoolean(S, Partition.DiskAssigned);
    StreamWriteBoolean(S, Partition.UserLink);
}

void TSL_NT4FTMember::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    // Written with StreamWriteInteger but read back as unsigned, to match the type of the field;
    // DiskNo below stays signed.
    State = StreamReadCardinal(S);
    MemberIndex = StreamReadCardinal(S);
    Partition.Start = StreamReadInt64(S);
    Partition.Size = StreamReadInt64(S);
    Partition.DiskNo = StreamReadInteger(S);
    Partition.DiskSign = StreamReadCardinal(S);
    Partition.DiskAssigned = StreamReadBoolean(S);
    Partition.UserLink = StreamReadBoolean(S);
}

// ---- TST_NT4FTVolume ----

void TST_NT4FTVolume::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteString(S, LogicalName);
    StreamWriteString(S, Name);
    StreamWriteString(S, Sys);
    StreamWriteBoolean(S, LetterAssigned);
    StreamWriteBoolean(S, LogicalFound);
    StreamWriteInteger(S, VolumeType);
    StreamWriteInteger(S, VolumeState);
    StreamWriteInteger(S, StripeSz);
    StreamWriteInt64(S, Size);
    StreamWriteBoolean(S, Good);
    StreamWriteInteger(S, InternalIndex);
}

// All fields are read unconditionally, so the sequence must match SaveToStream exactly.
void TST_NT4FTVolume::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    LogicalName = StreamReadString(S);
    Name = StreamReadString(S);
    Sys = StreamReadString(S);
    LetterAssigned = StreamReadBoolean(S);
    LogicalFound = StreamReadBoolean(S);
    VolumeType = StreamReadCardinal(S);
    VolumeState = StreamReadCardinal(S);
    StripeSz = StreamReadCardinal(S);
    Size = StreamReadInt64(S);
    Good = StreamReadBoolean(S);
    InternalIndex = StreamReadInteger(S);
}

TSL_NT4FTMember* TST_NT4FTVolume::GetMembers(int32_t Index) const { return ChildAs<TSL_NT4FTMember>(*this, Index); }

// Same question as for the LDM volume, but members hang directly under the volume, so one loop is
// enough. No members gives false.
bool TST_NT4FTVolume::GetAtLeastOneDiskAssigned() const {
    for (int32_t i = 0; i < GetMembersCount(); ++i) {
        const TSL_NT4FTMember* member = GetMembers(i);
        if (member != nullptr && member->Partition.DiskAssigned) return true;
    }
    return false;
}

// ---- TSL_SimpleVolume ----

void TSL_SimpleVolume::SaveToStream(TStream& S) {
    // Writes the newest form regardless of which version the node was loaded from. The loader
    // takes the adapter block from version 1, the disk id and name from 2, serial number through
    // partition scheme from 3, and the sector sizes from 4.
    inherited::SaveToStream(S);
    StreamWriteString(S, LogicalName);
    StreamWriteString(S, GUIDName);
    StreamWriteString(S, Name);
    StreamWriteString(S, Sys);
    StreamWriteInteger(S, InternalIndex);
    StreamWriteBoolean(S, NTLogical);
    StreamWriteInt64(S, VolumeStart);
    StreamWriteInt64(S, VolumeSize);
    StreamWriteBoolean(S, NotMounted);
    StreamWriteInteger(S, DiskIndex);
    StreamWriteBoolean(S, DiskAssigned);
    WriteAdapter(S, ntAdapter_InfoOk, ntAdapter_MaximumTransferLength, ntAdapter_AlignmentMask,
                 ntAdapter_AdapterUsesPio, ntAdapter_BusType, ntDevice_RemovableMedia);
    StreamWriteItemId(S, DiskId);
    StreamWriteString(S, DiskName);
    StreamWriteInteger(S, SerialNumber);
    StreamWriteString(S, osxIconBundle);
    StreamWriteString(S, osxIconFile);
    StreamWriteString(S, osxAltIconBundle);
    StreamWriteString(S, osxAltIconFile);
    StreamWriteString(S, osxIconPath);
    // Stored as a plain integer, so the numeric values of the enumeration are part of the format
    // and must not be renumbered.
    StreamWriteInteger(S, static_cast<int32_t>(PartitionScheme));
    StreamWriteInteger(S, SectorSize);
    StreamWriteInteger(S, DeviceSectorSize);
}

void TSL_SimpleVolume::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    LogicalName = StreamReadString(S);
    GUIDName = StreamReadString(S);
    Name = StreamReadString(S);
    Sys = StreamReadString(S);
    InternalIndex = StreamReadInteger(S);
    NTLogical = StreamReadBoolean(S);
    VolumeStart = StreamReadInt64(S);
    VolumeSize = StreamReadInt64(S);
    NotMounted = StreamReadBoolean(S);
    DiskIndex = StreamReadInteger(S);
    DiskAssigned = StreamReadBoolean(S);
    // Defaults come before the version test, so loading an old stream into a used node cannot
    // leave adapter data of the previous volume behind. The later groups follow the same pattern.
    ntAdapter_InfoOk = false;
    ntAdapter_MaximumTransferLength = 0;
    ntAdapter_AlignmentMask = 0;
    ntAdapter_AdapterUsesPio = false;
    ntAdapter_BusType = 0;
    ntDevice_RemovableMedia = false;
    // The tests are cumulative: a version 2 stream passes this one and the next, skips the version
    // 3 group, and ends with 512 for both sector sizes.
    if (version >= 1) {
        ReadAdapter(S, ntAdapter_InfoOk, ntAdapter_MaximumTransferLength, ntAdapter_AlignmentMask,
                    ntAdapter_AdapterUsesPio, ntAdapter_BusType, ntDevice_RemovableMedia);
    }
    DiskId.clear();
    DiskName.clear();
    if (version >= 2) {
        DiskId = StreamReadItemId(S);
        DiskName = StreamReadString(S);
    }
    SerialNumber = 0;
    osxIconBundle.clear();
    osxIconFile.clear();
    osxAltIconBundle.clear();
    osxAltIconFile.clear();
    osxIconPath.clear();
    PartitionScheme = psUnknown;
    if (version >= 3) {
        SerialNumber = StreamReadCardinal(S);
        osxIconBundle = StreamReadString(S);
        osxIconFile = StreamReadString(S);
        osxAltIconBundle = StreamReadString(S);
        osxAltIconFile = StreamReadString(S);
        osxIconPath = StreamReadString(S);
        // Read into an integer first, because the stored number may lie outside the enumeration;
        // it is converted only after the range check.
        const int32_t scheme = StreamReadInteger(S);
        // A value no scheme has is kept out of the enumeration.
        PartitionScheme = scheme >= psUnknown && scheme <= psGPT ? static_cast<TSLPartitionScheme>(scheme) : psUnknown;
    }
    // The last group, read only from version 4 on; anything older gets 512 for both sizes.
    SectorSize = version >= 4 ? StreamReadInteger(S) : 512;
    DeviceSectorSize = version >= 4 ? StreamReadInteger(S) : 512;
}

// ---- TST_PhysicalDrive ----

void TST_PhysicalDrive::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteInteger(S, DriveId);
    StreamWriteString(S, NTInterface);
    StreamWriteString(S, Name);
    StreamWriteInteger(S, C);
    StreamWriteInteger(S, H);
    // The stream parameter hides the member of the same name, so the member is reachable only
    // through this->. Dropping the qualifier would name the stream itself.
    StreamWriteInteger(S, this->S);
    StreamWriteInt64(S, SectCnt);
    StreamWriteBoolean(S, ValidMBR);
    StreamWriteString(S, LogicalLetters);
    StreamWriteBoolean(S, Int13Disk);
    StreamWriteInteger(S, Signature);
    StreamWriteDynamicInfo(S, DynInfo);
    StreamWriteInteger(S, InternalIndex);
    // The same six-value block as in TSL_SimpleVolume, so a change to the helper alters the stored
    // form of both classes.
    WriteAdapter(S, ntAdapter_InfoOk, ntAdapter_MaximumTransferLength, ntAdapter_AlignmentMask,
                 ntAdapter_AdapterUsesPio, ntAdapter_BusType, ntDevice_RemovableMedia);
    StreamWriteString(S, SerialNumber);
    StreamWriteBoolean(S, osxRAIDArray);
    StreamWriteString(S, osxRAIDMemberId);
    StreamWriteString(S, osxIconBundle);
    StreamWriteString(S, osxIconFile);
    StreamWriteString(S, osxAltIconBundle);
    StreamWriteString(S, osxAltIconFile);
    StreamWriteString(S, osxIconPath);
    StreamWriteString(S, osxDiskImage);
    StreamWriteBoolean(S, HasGPT);
    StreamWriteGUID(S, GPTID);
    StreamWriteInteger(S, SectorSize);
    StreamWriteInteger(S, DeviceSectorSize);
}

void TST_PhysicalDrive::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    DriveId = StreamReadCardinal(S);
    NTInterface = StreamReadString(S);
    Name = StreamReadString(S);
    C = StreamReadCardinal(S);
    H = StreamReadCardinal(S);
    // As in SaveToStream, this-> picks the member, while the plain name inside the call is the
    // stream.
    this->S = StreamReadCardinal(S);
    SectCnt = StreamReadInt64(S);
    ValidMBR = StreamReadBoolean(S);
    LogicalLetters = StreamReadString(S);
    Int13Disk = StreamReadBoolean(S);
    Signature = StreamReadCardinal(S);
    // Read for every version, unlike in TST_LDMVolume, where the dynamic info only appears from
    // version 1.
    StreamReadDynamicInfo(S, DynInfo);
    InternalIndex = StreamReadInteger(S);
    // Adapter values are reset first and then replaced if the stream is version 1 or later.
    ntAdapter_InfoOk = false;
    ntAdapter_MaximumTransferLength = 0;
    ntAdapter_AlignmentMask = 0;
    ntAdapter_AdapterUsesPio = false;
    ntAdapter_BusType = 0;
    ntDevice_RemovableMedia = false;
    if (version >= 1) {
        ReadAdapter(S, ntAdapter_InfoOk, ntAdapter_MaximumTransferLength, ntAdapter_AlignmentMask,
                    ntAdapter_AdapterUsesPio, ntAdapter_BusType, ntDevice_RemovableMedia);
    }
    // Everything that version 2 added is cleared here, so a version 1 stream gives an empty serial
    // number, no GPT and a default GPTID, whatever the node held before.
    SerialNumber.clear();
    osxRAIDArray = false;
    osxRAIDMemberId.clear();
    osxIconBundle.clear();
    osxIconFile.clear();
    osxAltIconBundle.clear();
    osxAltIconFile.clear();
    osxIconPath.clear();
    osxDiskImage.clear();
    HasGPT = false;
    GPTID = TGUID();
    if (version >= 2) {
        SerialNumber = StreamReadString(S);
        osxRAIDArray = StreamReadBoolean(S);
        osxRAIDMemberId = StreamReadString(S);
        osxIconBundle = StreamReadString(S);
        osxIconFile = StreamReadString(S);
        osxAltIconBundle = StreamReadString(S);
        osxAltIconFile = StreamReadString(S);
        osxIconPath = StreamReadString(S);
        osxDiskImage = StreamReadString(S);
        HasGPT = StreamReadBoolean(S);
        GPTID = StreamReadGUID(S);
    }
    // The thresholds belong to each class: the sector sizes start at version 3 here, but at 4 in
    // TSL_SimpleVolume and 2 in TST_LDMVolume.
    SectorSize = version >= 3 ? StreamReadInteger(S) : 512;
    DeviceSectorSize = version >= 3 ? StreamReadInteger(S) : 512;
}

// Only TSL_SimpleVolume children are counted. Use this count with GetVolumes, not the raw number
// of children, which may be larger.
int32_t TST_PhysicalDrive::GetVolumesCount() const { return CountOf<TSL_SimpleVolume>(*this); }
TSL_SimpleVolume* TST_PhysicalDrive::GetVolumes(int32_t Index) const { return NthOf<TSL_SimpleVolume>(*this, Index); }

// ---- containers ----

TST_PhysicalDrive* TST_PhysicalDrives::GetDrives(int32_t Index) const { return ChildAs<TST_PhysicalDrive>(*this, Index); }
// This and the getters around it take the raw child position and check the class, so an unexpected
// child appears as null and does not shift the numbers of the others.
TST_NT4FTVolume* TST_NT4RegistryVolumes::GetVolumes(int32_t Index) const {
    return ChildAs<TST_NT4FTVolume>(*this, Index);
}
TSL_SimpleVolume* TST_SimpleVolumes::GetVolumes(int32_t Index) const { return ChildAs<TSL_SimpleVolume>(*this, Index); }
TST_LDMGroup* TST_UserGroups::GetGroups(int32_t Index) const { return ChildAs<TST_LDMGroup>(*this, Index); }
TST_LDMGroup* TST_LDMGroups::GetGroups(int32_t Index) const { return ChildAs<TST_LDMGroup>(*this, Index); }
TSL_SimpleVolume* TST_LostVolumes::GetVolumes(int32_t Index) const { return ChildAs<TSL_SimpleVolume>(*this, Index); }

// ---- TST_DiskImage ----

void TST_DiskImage::Create(TStaticTree* AOwner) {
    inherited::Create(AOwner);
    FFilesList.clear();
    // With -1 the node starts without a valid internal index.
    FInternalIndex = -1;
}

void TST_DiskImage::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteString(S, FMainFile);
    // The file list is stored as one string with a line break after each name, and SplitLines
    // takes it apart again on load.
    StreamWriteString(S, JoinLines(FFilesList));
    StreamWriteBoolean(S, FOpened);
    StreamWriteInteger(S, FInternalIndex);
    StreamWriteBoolean(S, FGotImageInfo);
    StreamWriteBoolean(S, FIgnoreIntegrityErrors);
    StreamWriteInteger(S, FDiskSectorsPerTrack);
    StreamWriteInteger(S, FImageSectorsCount);
    StreamWriteInteger(S, FDiskCylinders);
    StreamWriteInteger(S, FImageStartSector);
    StreamWriteInteger(S, FDiskHeads);
    StreamWriteInt64(S, FDiskSectorsCount);
    StreamWriteString(S, FDiskFriendlyName);
    StreamWriteGUID(S, FImageGUID);
    StreamWriteInteger(S, FSignature);
    StreamWriteDynamicInfo(S, FDynInfo);
    StreamWriteInteger(S, FDiskBytesPerSector);
    StreamWriteInteger(S, FSectorSize);
    // Saving also changes the node: the open state just written is remembered, which leaves it
    // with the same FOpenedAtSaveTime that a loaded copy would have.
    FOpenedAtSaveTime = FOpened;
}

void TST_DiskImage::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    // A node loaded over an open one must not keep reading the old image.
    FReader.reset();
    // A loaded image starts closed, even if it was open when saved. The stored flag goes into
    // FOpenedAtSaveTime below, so the earlier state is still known without claiming that a reader
    // exists.
    FOpened = false;
    FMainFile = StreamReadString(S);
    FFilesList = SplitLines(StreamReadString(S));
    FOpenedAtSaveTime = StreamReadBoolean(S);
    FInternalIndex = StreamReadInteger(S);
    FGotImageInfo = StreamReadBoolean(S);
    FIgnoreIntegrityErrors = StreamReadBoolean(S);
    FDiskSectorsPerTrack = StreamReadCardinal(S);
    FImageSectorsCount = StreamReadCardinal(S);
    FDiskCylinders = StreamReadCardinal(S);
    FImageStartSector = StreamReadCardinal(S);
    FDiskHeads = StreamReadCardinal(S);
    FDiskSectorsCount = StreamReadInt64(S);
    FDiskFriendlyName = StreamReadString(S);
    FImageGUID = StreamReadGUID(S);
    FSignature = StreamReadCardinal(S);
    StreamReadDynamicInfo(S, FDynInfo);
    // Versions 0 and 1 are treated alike: neither holds the two sizes, and both get 512.
    FDiskBytesPerSector = version >= 2 ? StreamReadCardinal(S) : 512;
    FSectorSize = version >= 2 ? StreamReadCardinal(S) : 512;
}

// An image can hold children other than simple volumes, so counting and indexing both filter by
// class.
int32_t TST_DiskImage::GetVolumesCount() const { return CountOf<TSL_SimpleVolume>(*this); }
TSL_SimpleVolume* TST_DiskImage::GetVolumes(int32_t Index) const { return NthOf<TSL_SimpleVolume>(*this, Index); }

// ---- TDrives ----

TDrives::~TDrives() {
    // The children are freed by the tree destructor after this; nothing may
    // reach them through the index meanwhile.
    FIndex.clear();
    CloseCachedDevice();
}

// Starts with an empty log and no last floppy index. The log bytes and FEnumLogSize are separate
// values and have to be reset together, as LoadFromStream does too.
void TDrives::Create(TStaticTree* AOwner) {
    inherited::Create(AOwner);
    FLastFloppyIndex = -1;
    FEnumLog.Clear();
    FEnumLogSize = 0;
}

void TDrives::Clear() {
    // Declared first so that it lives until the function returns and spans the whole change, the
    // inherited part included.
    TStaticRootChanging changing(*this);
    CloseCachedDevice();
    // The index goes before the inherited Clear removes the nodes, so no entry is left referring
    // to a node that is gone.
    FIndex.clear();
    inherited::Clear();
}

void TDrives::SaveToStream(TStream& S) {
    inherited::SaveToStream(S);
    StreamWriteString(S, UsedDriveLetters);
    // The log size is kept as its own number beside the string, which carries its own length; on
    // load FEnumLogSize comes from this number and not from the byte count.
    StreamWriteInteger(S, FEnumLogSize);
    const std::vector<uint8_t>& log = FEnumLog.Bytes();
    // The string serves only as a byte container: it is built from a range, so zero bytes in the
    // log are kept.
    StreamWriteString(S, std::string(log.begin(), log.end()));
}

void TDrives::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    // Held over the inherited load as well, since that is where the children are replaced.
    TStaticRootChanging changing(*this);
    inherited::LoadFromStream(S, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    UsedDriveLetters = StreamReadString(S);
    FEnumLog.Clear();
    FEnumLogSize = 0;
    if (version >= 1) {
        const int32_t size = StreamReadInteger(S);
        // Same form as a string: Integer N, then N bytes.
        const std::string log = StreamReadString(S);
        FEnumLog.Write(log.data(), static_cast<int32_t>(log.size()));
        // Writing leaves the position at the end, so it is moved back for the next reader to start
        // at the first byte.
        FEnumLog.SetPosition(0);
        FEnumLogSize = size;
    } else {
        // Version 0 also has an integer in this place. It is read and dropped to keep the stream
        // in step, and the log stays empty with size 0.
        StreamReadInteger(S);
    }
}

void TDrives::OnAfterLoad() {
    inherited::OnAfterLoad();
    // The index is built here and not in LoadFromStream, because it depends on the loaded nodes
    // and on what their own after-load step has done.
    CreateIndex(true);
}

// ---- registration, in the unit's order ----

void RegisterDrivesClasses() {
    // A function-local static, so all calls share one flag and repeated calls do not register the
    // classes again.
    static std::once_flag once;
    // Contained classes are listed ahead of their containers, with TDrives last. A new node class
    // that is to be stored needs an entry here as well as its own save and load methods.
    RegisterStaticClassesOnce(once, {&TSL_LDMPartition::StaticClass(),
                                     &TST_LDMComponent::StaticClass(),
                                     &TST_LDMVolume::StaticClass(),
                                     &TST_LDMGroup::StaticClass(),
                                     &TSL_NT4FTMember::StaticClass(),
                                     &TST_NT4FTVolume::StaticClass(),
                                     &TSL_SimpleVolume::StaticClass(),
                                     &TST_PhysicalDrive::StaticClass(),
                                     &TST_PhysicalDrives::StaticClass(),
                                     &TST_NT4RegistryVolumes::StaticClass(),
                                     &TST_SimpleVolumes::StaticClass(),
                                     &TST_UserGroups::StaticClass(),
                                     &TST_LDMGroups::StaticClass(),
                                     &TST_LostVolumes::StaticClass(),
                                     &TST_DiskImage::StaticClass(),
                                     &TDrives::StaticClass()});
}
