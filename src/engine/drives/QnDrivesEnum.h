// Device queries of the drive enumeration: capacity by SCSI READ CAPACITY and
// the serial number by ATA IDENTIFY, the media serial number or SCSI INQUIRY,
// each with the parser of the reply buffer apart so that it can be checked
// on its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

// ---- reply parsers ----

// READ CAPACITY (10): 8 data bytes, big-endian last block and block length.
void ParseReadCapacity10(const uint8_t* Data, uint64_t& LastBlock, uint32_t& BlockLength);
// READ CAPACITY (16): 12 data bytes; false for a last block with the top bit set.
bool ParseReadCapacity16(const uint8_t* Data, uint64_t& LastBlock, uint32_t& BlockLength);
// IDENTIFY DEVICE data (Returned bytes): words 10..19 byte-swapped, trimmed;
// empty with fewer than 56 bytes.
std::string SerialFromAtaIdentify(const uint8_t* Data, uint32_t Returned);
// Standard INQUIRY data: the serial at byte 36 when the reply is long enough,
// else empty with Fallback built from vendor, product, revision and the
// vendor-specific bytes.
std::string SerialFromInquiry(const uint8_t* Data, uint32_t Returned, std::string& Fallback);
// Unit serial number page (80h); empty when the page does not hold one.
std::string SerialFromInquiryPage80(const uint8_t* Data, uint32_t Returned);
// The media serial number record; empty for a zero length.
std::string SerialFromMediaSerial(const uint8_t* Data, uint32_t Returned);
// Whether a sector size is one the engine reads with: 512..65536, a power of two.
bool IsUsableSectorSize(uint64_t Size);

// ---- device routines (an open device handle in) ----

bool Scsi_ReadCapacity(THandle Device, uint64_t& LastBlock, uint32_t& BlockLength);
std::string AtaIdentifySerialNumber(THandle Device);
std::string ScsiInquirySerialNumber(THandle Device);
std::string GetDeviceSerialNumber(THandle Device);
